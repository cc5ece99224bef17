// Smooths incoming answer text: pending characters are written into their turn once per frame.

export interface TokenPumpTarget {
  /** Appends text to the turn with this id. */
  append: (turnId: string, text: string) => void;
}

/** How many characters one frame takes from a backlog: two at least, a long one in eight frames. */
export const pumpStep = (pending: number) => Math.max(2, Math.ceil(pending / 8));

export class TokenPump {
  private buffer = "";
  private target: string | null = null;
  private frame: number | null = null;

  constructor(
    private readonly sink: TokenPumpTarget,
    private readonly schedule: (cb: () => void) => number = (cb) => requestAnimationFrame(cb),
    private readonly cancel: (handle: number) => void = (h) => cancelAnimationFrame(h),
  ) {}

  push(turnId: string, delta: string): void {
    if (this.target !== null && this.target !== turnId) this.flush();
    this.target = turnId;
    this.buffer += delta;
    if (this.frame === null) this.frame = this.schedule(this.step);
  }

  private step = () => {
    this.frame = null;
    if (this.target === null || this.buffer === "") return;
    const chars = Array.from(this.buffer);
    const n = pumpStep(chars.length);
    this.buffer = chars.slice(n).join("");
    this.sink.append(this.target, chars.slice(0, n).join(""));
    if (this.buffer !== "") this.frame = this.schedule(this.step);
  };

  /** Writes everything pending into its turn at once. */
  flush(): void {
    if (this.frame !== null) this.cancel(this.frame);
    this.frame = null;
    if (this.target !== null && this.buffer !== "") this.sink.append(this.target, this.buffer);
    this.buffer = "";
  }

  /** Drops what is pending (the turn went away). */
  discard(): void {
    if (this.frame !== null) this.cancel(this.frame);
    this.frame = null;
    this.buffer = "";
    this.target = null;
  }
}
