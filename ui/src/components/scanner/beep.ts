let context: AudioContext | null = null;

/** A short square-wave beep for an accepted scan; silent where the page may not play sound. */
export function beep() {
  try {
    context ??= new AudioContext();
    const oscillator = context.createOscillator();
    const gain = context.createGain();
    oscillator.type = "square";
    oscillator.frequency.value = 1760;
    gain.gain.value = 0.05;
    oscillator.connect(gain).connect(context.destination);
    oscillator.start();
    oscillator.stop(context.currentTime + 0.08);
  } catch {
    // No sound device, or sound not allowed yet: the scan counts all the same.
  }
}
