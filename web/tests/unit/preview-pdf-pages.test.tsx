// A long PDF costs the memory of a few pages: pages are drawn as they come into view, and pages
// far from it give their canvas back.
import { act, render, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const PAGES = 400;
const rendered: number[] = [];

vi.mock("pdfjs-dist/build/pdf.worker.min.mjs?url", () => ({ default: "/worker.mjs" }));
vi.mock("pdfjs-dist", () => ({
  GlobalWorkerOptions: {},
  getDocument: () => ({
    destroy: () => {},
    promise: Promise.resolve({
      numPages: PAGES,
      getPage: async (n: number) => ({
        getViewport: ({ scale }: { scale: number }) => ({ width: 600 * scale, height: 800 * scale }),
        render: () => {
          rendered.push(n);
          return { promise: Promise.resolve() };
        },
        cleanup: () => {},
      }),
    }),
  }),
}));

const { PdfJsView, MAX_DRAWN_PAGES } = await import("../../src/preview/PdfJsView");

/** An intersection observer whose view the test moves: pages `from` to `to` are in view. */
class View {
  static current: View | null = null;
  targets: Element[] = [];
  shown = new Set<Element>();
  constructor(private cb: IntersectionObserverCallback) {
    View.current = this;
  }
  observe(el: Element) {
    this.targets.push(el);
  }
  disconnect() {}
  unobserve() {}
  takeRecords() {
    return [];
  }
  show(from: number, to: number) {
    const entries: IntersectionObserverEntry[] = [];
    this.targets.forEach((el, i) => {
      const inside = i + 1 >= from && i + 1 <= to;
      if (inside !== this.shown.has(el)) {
        if (inside) this.shown.add(el);
        else this.shown.delete(el);
        entries.push({ target: el, isIntersecting: inside } as IntersectionObserverEntry);
      }
    });
    this.cb(entries, this as unknown as IntersectionObserver);
  }
}

beforeEach(() => {
  rendered.length = 0;
  vi.stubGlobal("IntersectionObserver", View);
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue({} as CanvasRenderingContext2D);
});
afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const canvases = (c: HTMLElement) => [...c.querySelectorAll<HTMLCanvasElement>("canvas[data-page]")];

describe("a long PDF", () => {
  it("draws the pages in view and keeps only a few canvases while the user scrolls through", async () => {
    const { container } = render(<PdfJsView url="blob:doc" />);
    await waitFor(() => expect(container.querySelectorAll("[data-pdf-page]")).toHaveLength(PAGES));
    await act(async () => View.current!.show(1, 2));
    await waitFor(() => expect(canvases(container).map((c) => c.dataset.page)).toEqual(["1", "2"]));
    expect(container.querySelector("[data-testid=pdf-view]")!.hasAttribute("data-rendered")).toBe(true);
    let most = 0;
    for (let top = 1; top <= PAGES - 2; top += 3) {
      await act(async () => View.current!.show(top, top + 2));
      await waitFor(() =>
        expect(canvases(container).map((c) => Number(c.dataset.page))).toEqual(
          expect.arrayContaining([top, top + 1, top + 2]),
        ),
      );
      most = Math.max(most, canvases(container).length);
    }
    expect(most).toBeLessThanOrEqual(MAX_DRAWN_PAGES);
    expect(new Set(rendered).size).toBe(PAGES - 1);
    expect(canvases(container).every((c) => c.width > 0)).toBe(true);
  });

  it("draws nothing for pages the user never reaches", async () => {
    const { container } = render(<PdfJsView url="blob:doc" />);
    await waitFor(() => expect(container.querySelectorAll("[data-pdf-page]")).toHaveLength(PAGES));
    await act(async () => View.current!.show(1, 1));
    await waitFor(() => expect(canvases(container)).toHaveLength(1));
    expect(rendered).toEqual([1]);
  });
});
