import { THEMES } from "../theme/themes";
import { useSetTheme, useTheme } from "../theme/themeStore";

/** One card per theme with a small preview in its own colours; choosing applies at once. */
export function ThemeSettings() {
  const theme = useTheme();
  const setTheme = useSetTheme();
  return (
    <section className="flex flex-col gap-3">
      <h2 className="text-lg font-semibold">Tema</h2>
      <div role="radiogroup" aria-label="Tema" className="grid grid-cols-2 gap-3 lg:grid-cols-4">
        {THEMES.map((t) => {
          const [bg, surface, text, accent] = t.preview;
          const current = t.id === theme;
          return (
            <button
              key={t.id}
              type="button"
              role="radio"
              aria-checked={current}
              onClick={() => setTheme(t.id)}
              className={`flex flex-col gap-2 rounded-xl border-2 p-2 text-left ${
                current ? "border-accent" : "border-border hover:border-border-strong"
              }`}
            >
              {/* The preview is drawn in the theme's own colours, whatever theme is current. */}
              <span aria-hidden="true" className="flex h-16 flex-col gap-1 rounded-lg p-2" style={{ background: bg }}>
                <span className="flex h-3 items-center rounded" style={{ background: surface }}>
                  <span className="ml-1 h-2 w-6 rounded-sm" style={{ background: accent }} />
                </span>
                <span className="h-1.5 w-4/5 rounded-sm" style={{ background: text, opacity: 0.4 }} />
                <span className="h-1.5 w-3/5 rounded-sm" style={{ background: text, opacity: 0.25 }} />
                <span className="h-1.5 w-2/3 rounded-sm" style={{ background: text, opacity: 0.25 }} />
              </span>
              <span className="px-1 text-sm font-bold">{t.label}</span>
              <span className="px-1 text-xs text-text-muted">{t.description}</span>
            </button>
          );
        })}
      </div>
    </section>
  );
}
