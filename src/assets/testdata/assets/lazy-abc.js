export function mark() { document.body.dataset.lazy = 'loaded'; }
