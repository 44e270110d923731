import { render } from 'preact';
import { App } from './app';
import { StateStore } from './state';
import './theme.css';

const store = new StateStore();
store.start();
render(<App store={store} />, document.getElementById('root')!);
