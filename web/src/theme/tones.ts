// The tones a status text can take, and their text colours (the theme's variables).
export type Tone = "muted" | "text" | "success" | "warning" | "danger";

export const TONE_TEXT: Record<Tone, string> = {
  muted: "text-text-muted",
  text: "text-text",
  success: "text-success",
  warning: "text-warning",
  danger: "text-danger",
};
