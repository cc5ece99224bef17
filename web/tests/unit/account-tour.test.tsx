import { act, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { useRef, useState } from "react";
import { runTour, tourTimings, type Rect, type TourFrame } from "../../src/account/tour";
import { ProductTour } from "../../src/account/ProductTour";

const box: Rect = { left: 10, top: 10, width: 40, height: 20 };

/** Runs a tour on fake timers and records when each frame was shown. */
async function record(opts: { steps: number; loop: boolean; reduced?: boolean; missing?: number[]; stopAt?: number }) {
  vi.useFakeTimers();
  const start = Date.now();
  const frames: [number, string][] = [];
  let stopped = false;
  const done = runTour({
    steps: opts.steps,
    loop: opts.loop,
    timings: tourTimings(opts.reduced ?? false),
    measure: (i) => (opts.missing?.includes(i) ? null : box),
    show: (f: TourFrame) => frames.push([Date.now() - start, f ? `${f.step}${f.pressed ? "↓" : ""}` : "-"]),
    sleep: (ms) => new Promise((r) => setTimeout(r, ms)),
    stopped: () => stopped || (opts.stopAt !== undefined && Date.now() - start >= opts.stopAt),
  });
  let result: string | undefined;
  void done.then((r) => (result = r));
  await vi.advanceTimersByTimeAsync(opts.stopAt ?? 30_000);
  stopped = true;
  await vi.advanceTimersByTimeAsync(5_000);
  return { frames, result };
}

describe("tour run", () => {
  it("shows, presses and releases each step: 620 ms, 260 ms, 1450 ms; then hides for 420 ms", async () => {
    const { frames, result } = await record({ steps: 2, loop: false });
    expect(frames).toEqual([
      [0, "0"],
      [620, "0↓"],
      [880, "0"],
      [2330, "1"],
      [2950, "1↓"],
      [3210, "1"],
      [4660, "-"],
    ]);
    expect(result).toBe("ended");
  });

  it("moves faster with reduced motion", async () => {
    const { frames } = await record({ steps: 1, loop: false, reduced: true });
    expect(frames.slice(0, 3)).toEqual([
      [0, "0"],
      [120, "0↓"],
      [380, "0"],
    ]);
  });

  it("a missing target ends a normal run after the step before it; a loop skips it and starts over", async () => {
    const normal = await record({ steps: 6, loop: false, missing: [5] });
    expect(normal.frames.filter(([, f]) => !f.includes("↓")).map(([, f]) => f)).toEqual([
      "0",
      "0",
      "1",
      "1",
      "2",
      "2",
      "3",
      "3",
      "4",
      "4",
      "-",
    ]);
    expect(normal.result).toBe("ended");

    const loop = await record({ steps: 3, loop: true, missing: [1], stopAt: 2 * (2330 * 2 + 420) });
    const steps = loop.frames.filter(([, f]) => f === "0" || f === "2" || f === "-").map(([, f]) => f);
    expect(steps.slice(0, 10)).toEqual(["0", "0", "2", "2", "-", "0", "0", "2", "2", "-"]);
    expect(loop.result).toBe("stopped");
  });
});

function Host({ loop = false, onDone }: { loop?: boolean; onDone: () => void }) {
  const [visible, setVisible] = useState(true);
  const ref = useRef<HTMLButtonElement | null>(null);
  return (
    <>
      <button ref={ref}>Ziel</button>
      <ProductTour
        targets={[{ ref, textKey: "chat.tour.invite" }]}
        visible={visible}
        loop={loop}
        onDone={() => {
          onDone();
          setVisible(false);
        }}
      />
    </>
  );
}

/** Advances the fake clock in small steps so React renders between the timers, as it would live. */
async function advance(ms: number) {
  for (let t = 0; t < ms; t += 10) await act(() => vi.advanceTimersByTimeAsync(Math.min(10, ms - t)));
}

describe("ProductTour", () => {
  const shown = () => screen.queryByTestId("product-tour") !== null;
  // jsdom lays nothing out: give every element the size of a header button.
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockReturnValue({
      x: 10,
      y: 8,
      left: 10,
      top: 8,
      width: 30,
      height: 28,
      right: 40,
      bottom: 36,
      toJSON: () => ({}),
    } as DOMRect);
  });

  it("names the target; a key press ends it at once and marks it seen", async () => {
    const onDone = vi.fn();
    render(<Host onDone={onDone} />);
    await advance(10);
    expect(screen.getByTestId("tour-caption").textContent).toBe("Leute einladen");
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" })));
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(shown()).toBe(false);
    expect(localStorage.getItem("marlix.tour.v3")).toBe("1");
  });

  it("reaching the end marks it seen", async () => {
    const onDone = vi.fn();
    render(<Host onDone={onDone} />);
    await advance(620 + 260 + 1450);
    expect(onDone).not.toHaveBeenCalled();
    await advance(420 + 10);
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem("marlix.tour.v3")).toBe("1");
  });

  it("in loop mode ignores presses, repeats and never marks it seen", async () => {
    const onDone = vi.fn();
    render(<Host loop onDone={onDone} />);
    await advance(100);
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "a" })));
    act(() => void window.dispatchEvent(new Event("pointerdown")));
    await advance(3 * (620 + 260 + 1450 + 420));
    expect(shown()).toBe(true);
    expect(screen.getByTestId("product-tour").dataset.step).toBe("0");
    expect(onDone).not.toHaveBeenCalled();
    expect(localStorage.getItem("marlix.tour.v3")).toBeNull();
  });
});
