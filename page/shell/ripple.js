// The ripple of the action buttons: any button marked data-ripple gets a growing, fading circle.
// The circle lives in a layer outside the rendered markup, so a render during the click keeps it.

export function installRipples() {
  document.addEventListener('pointerdown', (event) => {
    const button = event.target instanceof Element ? event.target.closest('[data-ripple]') : null;
    if (!button || button.disabled || event.button !== 0) return;
    const rect = button.getBoundingClientRect();
    const clip = document.createElement('span');
    clip.className = 'ripple-clip';
    Object.assign(clip.style, {
      left: `${rect.left}px`, top: `${rect.top}px`, width: `${rect.width}px`, height: `${rect.height}px`,
      borderRadius: getComputedStyle(button).borderRadius,
    });
    const size = Math.max(rect.width, rect.height) / 2;
    const circle = document.createElement('span');
    circle.className = 'ripple';
    Object.assign(circle.style, {
      width: `${size}px`, height: `${size}px`,
      left: `${event.clientX - rect.left - size / 2}px`, top: `${event.clientY - rect.top - size / 2}px`,
    });
    clip.appendChild(circle);
    document.body.appendChild(clip);
    setTimeout(() => clip.remove(), 600);
  });
}
