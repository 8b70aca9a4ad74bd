import { usePage } from '../state/pageContext';
import type { Dialog } from '../state/pageState';
import { SignInDialog } from './SignInDialog';
import { SwitchDialog } from './SwitchDialog';
import { DetailsDialog } from './DetailsDialog';
import { ImportDialog } from './ImportDialog';
import { PrivacyDialog } from './PrivacyDialog';
import { RemoveDialog } from './RemoveDialog';
import { RenameDialog } from './RenameDialog';
import { ReviewDialog } from './ReviewDialog';

const DIALOGS: Record<Dialog, () => preact.JSX.Element | null> = {
  import: ImportDialog,
  review: ReviewDialog,
  credentials: SignInDialog,
  switch: SwitchDialog,
  rename: RenameDialog,
  details: DetailsDialog,
  remove: RemoveDialog,
  privacy: PrivacyDialog,
};

// Dialogs that belong to a profile or an import are only shown while that exists.
export function DialogHost() {
  const { state, derived } = usePage();
  const dialog = state.dialog;
  if (dialog === null) return null;
  if (dialog === 'review' && !state.review) return null;
  if (['credentials', 'switch', 'rename', 'details', 'remove'].includes(dialog) && !derived.selected) return null;
  const Body = DIALOGS[dialog];
  return <Body key={dialog} />;
}
