import { useEffect, useLayoutEffect, useRef, useState, type MouseEvent, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";
import { isFocusable, tabbable } from "tabbable";
import { createStore } from "zustand";

export type ModalSize = "sm" | "md" | "lg" | "xl" | "2xl";

export interface ModalProps {
  onClose: () => void;
  size?: ModalSize;
  surface?: "primary" | "secondary";
  /** No frame of its own: the content draws its own box. */
  bare?: boolean;
  ariaLabel?: string;
  labelledBy?: string;
  closeOnOverlay?: boolean;
  closeOnEscape?: boolean;
  /** "auto": the first enabled text field, list or text area, else the dialog box. */
  initialFocus?: "auto" | "dialog" | RefObject<HTMLElement | null>;
  /** Darkness of the overlay behind the dialog, 0 to 1. */
  overlayOpacity?: number;
  children?: ReactNode;
}

const SIZE_CLASS: Record<ModalSize, string> = {
  sm: "max-w-sm",
  md: "max-w-lg",
  lg: "max-w-2xl",
  xl: "max-w-4xl",
  "2xl": "max-w-6xl",
};

const BASE_Z = 1000;

interface LayersState {
  /** Layers of the open dialogs; the highest one is the only one that reacts to keys. */
  open: readonly number[];
  /** The last layer handed out. Taken while rendering, so a dialog rendered inside another
   *  (whose effects run first) still lies above it. Starts again once no dialog is open. */
  last: number;
  reset: () => void;
}

const layers = createStore<LayersState>()((set) => ({
  open: [],
  last: 0,
  reset: () => set({ open: [], last: 0 }),
}));

function topLayer(): number {
  const { open } = layers.getState();
  return open.length === 0 ? 0 : Math.max(...open);
}

/** A layer above every dialog open or handed out. */
function nextLayer(): number {
  const layer = Math.max(layers.getState().last, topLayer()) + 1;
  layers.setState({ last: layer });
  return layer;
}

function openLayer(layer: number): void {
  layers.setState((s) => ({ open: [...s.open, layer] }));
}

function closeLayer(layer: number): void {
  layers.setState((s) => {
    const open = s.open.filter((l) => l !== layer);
    return open.length === 0 ? { open, last: 0 } : { open };
  });
}

// Tab order, visibility (hidden, display: none, visibility: hidden, collapsed details), radio
// groups, disabled fieldsets and inert subtrees follow the browser's own rules through tabbable.
const TAB_OPTIONS = { displayCheck: "full" } as const;

const NOT_TEXT_INPUTS = new Set([
  "button",
  "checkbox",
  "color",
  "file",
  "hidden",
  "image",
  "radio",
  "range",
  "reset",
  "submit",
]);

function isTextField(el: Element): boolean {
  if (el instanceof HTMLInputElement) return !NOT_TEXT_INPUTS.has(el.type);
  return el instanceof HTMLSelectElement || el instanceof HTMLTextAreaElement;
}

/** The first text field, list or text area a user could reach with Tab. */
function firstField(box: HTMLElement): HTMLElement | null {
  return (tabbable(box, TAB_OPTIONS).find(isTextField) as HTMLElement | undefined) ?? null;
}

export function Modal({
  onClose,
  size = "md",
  surface = "primary",
  bare = false,
  ariaLabel,
  labelledBy,
  closeOnOverlay = true,
  closeOnEscape = true,
  initialFocus = "auto",
  overlayOpacity = 0.5,
  children,
}: ModalProps) {
  const boxRef = useRef<HTMLDivElement>(null);
  // Read while rendering the first time, before any field of the dialog takes the focus.
  const [returnFocusTo] = useState(() => document.activeElement as HTMLElement | null);
  const [layer] = useState(nextLayer);
  const downOnOverlay = useRef(false);
  const latest = useRef({ onClose, closeOnEscape });
  latest.current = { onClose, closeOnEscape };

  useLayoutEffect(() => {
    openLayer(layer);
    const box = boxRef.current;
    if (box) {
      const target =
        initialFocus === "auto" ? firstField(box) : initialFocus === "dialog" ? null : initialFocus.current;
      // A target that cannot take the focus (hidden, disabled) leaves it on the dialog, never
      // outside it.
      (target && isFocusable(target, TAB_OPTIONS) ? target : box).focus();
    }
    return () => {
      closeLayer(layer);
      if (returnFocusTo && returnFocusTo.isConnected) returnFocusTo.focus();
    };
    // Focus is placed once, when the dialog opens, and given back once, when it closes.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (topLayer() !== layer) return;
      const box = boxRef.current;
      if (!box) return;
      if (e.key === "Escape") {
        if (!latest.current.closeOnEscape) return;
        e.preventDefault();
        e.stopPropagation();
        latest.current.onClose();
      } else if (e.key === "Tab") {
        e.preventDefault();
        const items = tabbable(box, TAB_OPTIONS);
        if (items.length === 0) {
          box.focus();
          return;
        }
        const at = items.indexOf(document.activeElement as HTMLElement);
        const next = e.shiftKey
          ? at <= 0
            ? items.length - 1
            : at - 1
          : at === -1 || at === items.length - 1
            ? 0
            : at + 1;
        items[next].focus();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [layer]);

  // A click counts as "on the overlay" only when it both started and ended there, so a text
  // selection dragged out of the dialog does not close it.
  const onOverlayDown = (e: MouseEvent) => {
    downOnOverlay.current = e.target === e.currentTarget;
  };
  const onOverlayClick = (e: MouseEvent) => {
    const onOverlay = downOnOverlay.current && e.target === e.currentTarget;
    downOnOverlay.current = false;
    if (onOverlay && closeOnOverlay) onClose();
  };

  const frame = bare
    ? ""
    : `${surface === "secondary" ? "bg-bg-secondary" : "bg-bg"} text-text rounded-xl border border-border shadow-card p-5`;

  return createPortal(
    <div
      className="fixed inset-0 flex items-center justify-center p-4"
      style={{ zIndex: BASE_Z + layer, backgroundColor: `rgb(0 0 0 / ${Math.min(1, Math.max(0, overlayOpacity))})` }}
      data-modal-layer={layer}
      onMouseDown={onOverlayDown}
      onClick={onOverlayClick}
    >
      <div
        ref={boxRef}
        role="dialog"
        aria-modal="true"
        aria-label={ariaLabel}
        aria-labelledby={labelledBy}
        tabIndex={-1}
        className={`w-full ${SIZE_CLASS[size]} max-h-full overflow-auto outline-none ${frame}`}
      >
        {children}
      </div>
    </div>,
    document.body,
  );
}
