import { useState } from "react";
import { FeedbackDialog } from "../support/FeedbackDialog";
import { Button } from "../components/Button";
import { request_settings_tab } from "../lib/settingsRequestStore";
import type { PageId } from "../types";
import { HelpTopics, type HelpBlock } from "./topics";

export const CONTACT_TEXT = {
  heading: "İletişim",
  body: "Sorunuz, öneriniz veya hata bildiriminiz için doğrudan geliştiriciye yazın. Mesajınız Nuvak yönetim paneline düşer.",
  button: "Mesaj gönder",
} as const;

function Block({ block }: { block: HelpBlock }) {
  if (block.kind === "p") return <p className="text-sm text-text-muted">{block.text}</p>;
  if (block.kind === "ul")
    return (
      <ul className="list-disc pl-5 text-sm text-text">
        {block.items.map((i) => (
          <li key={i}>{i}</li>
        ))}
      </ul>
    );
  const tone = block.tone === "warn" ? "border-warning bg-warning-tint" : "border-accent bg-accent-tint";
  return <div className={`rounded-lg border px-3 py-2 text-sm text-text ${tone}`}>{block.text}</div>;
}

export function HelpPage({ onNavigate }: { onNavigate: (page: PageId) => void }) {
  const [open, setOpen] = useState<string | null>(null);
  const [feedbackOpen, setFeedbackOpen] = useState(false);
  return (
    <div className="mx-auto flex max-w-3xl flex-col gap-4">
      <div>
        <h2 className="text-xl font-semibold text-text">Yardım</h2>
        <p className="text-sm text-text-muted">Nuvak'in nasıl çalıştığı, güvenlik sorumluluğu ve ödeme akışı.</p>
      </div>
      <div className="flex flex-col gap-2">
        {HelpTopics.map((t) => {
          const expanded = open === t.id;
          return (
            <section key={t.id} className="rounded-xl border border-border bg-bg">
              <button
                type="button"
                aria-expanded={expanded}
                aria-controls={`help-${t.id}`}
                onClick={() => setOpen(expanded ? null : t.id)}
                className="flex w-full items-center gap-3 px-4 py-3 text-left"
              >
                {/* The marker turns a quarter when the topic is open. */}
                <span aria-hidden="true" className="w-3 text-xs text-text-muted">
                  {expanded ? "▼" : "▶"}
                </span>
                <span className="flex flex-col">
                  <span className="text-sm font-semibold text-text">{t.title}</span>
                  <span className="text-xs text-text-muted">{t.subtitle}</span>
                </span>
              </button>
              {expanded && (
                <div id={`help-${t.id}`} className="flex flex-col gap-2 border-t border-border px-4 py-3">
                  {t.body.map((b, i) => (
                    <Block key={i} block={b} />
                  ))}
                </div>
              )}
            </section>
          );
        })}
      </div>
      <section
        aria-labelledby="help-contact"
        className="flex flex-wrap items-center gap-3 rounded-xl border border-border bg-bg px-4 py-3 text-sm"
      >
        <div className="flex min-w-0 flex-1 flex-col gap-1">
          <h3 id="help-contact" className="text-sm font-semibold text-text">
            {CONTACT_TEXT.heading}
          </h3>
          <p className="text-text-muted">{CONTACT_TEXT.body}</p>
        </div>
        <Button variant="secondary" onClick={() => setFeedbackOpen(true)}>
          {CONTACT_TEXT.button}
        </Button>
      </section>
      {feedbackOpen && <FeedbackDialog onClose={() => setFeedbackOpen(false)} />}
      <Button
        variant="link"
        className="self-start text-sm"
        onClick={() => {
          // The link names the tab it leads to.
          request_settings_tab("about");
          onNavigate("settings");
        }}
      >
        Hakkında ve sürüm bilgisi (Ayarlar → Hakkında)
      </Button>
    </div>
  );
}
