import { usePage } from '../state/pageContext';
import { ConnectionPane } from './ConnectionPane';
import { EmptyState } from './EmptyState';
import { ProfilePane } from './ProfilePane';

export function ConnectionsView() {
  const { derived } = usePage();
  return (
    <div class="connections">
      <ConnectionPane />
      {derived.profiles.length > 0 ? <ProfilePane /> : <EmptyState />}
    </div>
  );
}
