document.getElementById('root').textContent = 'script ran';
import('/assets/lazy-abc.js').then((m) => m.mark());
