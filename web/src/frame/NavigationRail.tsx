import type { ComponentChildren } from 'preact';
import { platformTraits } from '../logic/platformTraits';
import { usePage } from '../state/pageContext';
import type { View } from '../state/pageState';
import { FileUpIcon, HelpIcon, ProductMark, PulseIcon, ServerIcon, SlidersIcon } from './icons';

function RailButton(props: {
  label: string;
  tooltip?: string;
  current?: boolean;
  onClick: () => void;
  children: ComponentChildren;
}) {
  return (
    <button
      type="button"
      class={props.current ? 'rail-button current' : 'rail-button'}
      aria-label={props.label}
      title={props.tooltip ?? props.label}
      aria-current={props.current ? 'page' : undefined}
      onClick={props.onClick}
    >
      {props.children}
    </button>
  );
}

export function NavigationRail() {
  const { store, state } = usePage();
  const show = (view: View) => () => store.update({ view });
  return (
    <nav class="rail" aria-label="Application navigation">
      <button type="button" class="brand" aria-label="Quorvi VPN home" title="Quorvi VPN" onClick={show('connections')}>
        <ProductMark size={29} />
      </button>
      <div class="rail-group">
        <RailButton label="Connections" current={state.view === 'connections'} onClick={show('connections')}>
          <ServerIcon size={20} />
        </RailButton>
        <RailButton label="Activity" current={state.view === 'diagnostics'} onClick={show('diagnostics')}>
          <PulseIcon size={20} />
        </RailButton>
        <RailButton label="Import profile" tooltip={`Import profile · ${platformTraits(state.snapshot?.platform).importShortcut}`} onClick={() => store.update({ dialog: 'import' })}>
          <FileUpIcon size={20} />
        </RailButton>
      </div>
      <div class="rail-group rail-bottom">
        <RailButton label="Settings" current={state.view === 'settings'} onClick={show('settings')}>
          <SlidersIcon size={20} />
        </RailButton>
        <RailButton label="Privacy and licenses" onClick={() => store.update({ dialog: 'privacy' })}>
          <HelpIcon size={20} />
        </RailButton>
      </div>
    </nav>
  );
}
