import { useEffect, useRef, useState } from "preact/hooks";

// The text of an input that shows `value`. Only a value that changes after the input is shown
// replaces what is typed: effects run after the first paint, and a text typed by then (a quick
// user, a test) would otherwise be put back to the value it started from.
export function useShownText<T>(value: T, show: (v: T) => string) {
  const [text, setText] = useState(() => show(value));
  const shown = useRef(value);
  useEffect(() => {
    if (shown.current === value) return;
    shown.current = value;
    setText(show(value));
  }, [value]);
  return [text, setText] as const;
}
