// How long a press on - or + is held before it steps by the larger amount.
export const LONG_PRESS_MS = 500;
export const SMALL_STEP = 1;
export const LARGE_STEP = 3;

// A - or + button that steps a level: a tap steps 1 dB; Shift with the tap, or a long press, steps 3 dB.
// stepped(size) is called with the unsigned size of the step.
export function makeStepButton(label, sign, stepped) {
  const button = document.createElement('button');
  button.type = 'button';
  button.className = `step ${sign < 0 ? 'down' : 'up'}`;
  button.textContent = sign < 0 ? '\u2212' : '+';
  button.setAttribute('aria-label', label);
  button.title = `${sign < 0 ? 'Down' : 'Up'} ${SMALL_STEP} dB; Shift or a long press: ${LARGE_STEP} dB`;
  let timer = null;
  let held = false;
  const release = () => {
    clearTimeout(timer);
    timer = null;
  };
  button.addEventListener('pointerdown', (event) => {
    if (event.button !== 0) return;
    held = false;
    release();
    timer = setTimeout(() => {
      timer = null;
      held = true;
      stepped(LARGE_STEP);
    }, LONG_PRESS_MS);
  });
  button.addEventListener('pointerup', release);
  button.addEventListener('pointerleave', release);
  button.addEventListener('pointercancel', release);
  // The click that ends a long press has stepped already.
  button.addEventListener('click', (event) => {
    if (held) {
      held = false;
      return;
    }
    release();
    stepped(event.shiftKey ? LARGE_STEP : SMALL_STEP);
  });
  // A long press on a touch screen would otherwise open the context menu.
  button.addEventListener('contextmenu', (event) => event.preventDefault());
  return button;
}

// + raises the level as the operator reads it: more gain, or a limit nearer 0 dBFS (a smaller attenuation value).
export function levelDirection(row, sign) {
  return row.name === 'limit' ? -sign : sign;
}
