/** Hashing rounds of a PIN, as many as the desktop makes; the unit tests stub it with fewer. */
export const PIN_ROUNDS = 50_000;
