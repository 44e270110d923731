import { render } from 'preact';
import { App } from './app';
import { StateStore } from './state';
import './theme.css';

// Inter comes from the web font service. Added from here rather than from the page, the style
// sheet blocks neither the first frame nor this script: text shows at once in the system face
// and takes Inter when it arrives, and an offline start never waits on it.
const FONT_URL = 'https://fonts.googleapis.com/css2?family=Inter:wght@400;500;600;700&display=swap';
const font = document.createElement('link');
font.rel = 'stylesheet';
font.href = FONT_URL;
document.head.appendChild(font);

const store = new StateStore();
store.start();
render(<App store={store} />, document.getElementById('root')!);
