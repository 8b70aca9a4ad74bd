import { render } from 'preact';
import { App } from './frame/App';
import { PageStore } from './state/pageState';
import { paletteSheet } from './styles/palette';
import sheet from './styles/page.css?inline';

// The shell serves exactly two files, so the style sheet travels inside the script.
const style = document.createElement('style');
style.textContent = paletteSheet + sheet;
document.head.appendChild(style);

render(<App store={new PageStore()} />, document.getElementById('root')!);
