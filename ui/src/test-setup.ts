import { vi } from "vitest";

// Each PIN the preview mock sets or checks would cost 50,000 rounds of SHA-256 in plain
// JavaScript; the tests hash with a few, and the digest test checks the real count.
vi.mock("@/mock-backend/pin-rounds", () => ({ PIN_ROUNDS: 3 }));
