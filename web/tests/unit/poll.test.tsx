import { act, renderHook } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { usePoll } from "../../src/lib/usePoll";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("polling", () => {
  it("keeps one request in flight against a hanging server, also when asked to poll now", async () => {
    const answers: (() => void)[] = [];
    const poll = vi.fn(() => new Promise<void>((r) => answers.push(() => r())));
    const { result, unmount } = renderHook(() => usePoll(poll, 1200));
    expect(poll).toHaveBeenCalledTimes(1);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(60_000);
      result.current.now();
      result.current.now();
    });
    expect(poll).toHaveBeenCalledTimes(1);
    // The answer comes: the next run follows one interval later, not at once.
    await act(async () => answers[0]());
    expect(poll).toHaveBeenCalledTimes(1);
    await act(() => vi.advanceTimersByTimeAsync(1200));
    expect(poll).toHaveBeenCalledTimes(2);
    unmount();
    await act(async () => {
      answers[1]();
      await vi.advanceTimersByTimeAsync(10_000);
    });
    expect(poll).toHaveBeenCalledTimes(2);
  });

  it("goes on after a failed run and tells a late answer that it is no longer wanted", async () => {
    const seen: boolean[] = [];
    let fail = true;
    let release: () => void = () => {};
    const poll = vi.fn(async (alive: () => boolean) => {
      if (fail) {
        fail = false;
        throw new Error("503");
      }
      await new Promise<void>((r) => (release = r));
      seen.push(alive());
    });
    const { unmount } = renderHook(() => usePoll(poll, 500));
    await act(() => vi.advanceTimersByTimeAsync(500));
    expect(poll).toHaveBeenCalledTimes(2);
    unmount();
    await act(async () => release());
    expect(seen).toEqual([false]);
  });
});
