import { Button } from "../components/Button";
import { useHiddenBuiltinIds } from "../cloud/sessionStore";
import { SECTIONS, build_sections, find_module, is_hidden_for_user, list_modules } from "../lib/modules";
import type { PageId } from "../types";
import { RequestCard } from "./shared";
import { RunningDot, useHbysSessionOpen } from "./RunningDot";

export function LibrarySectionPage({
  sectionId,
  onNavigate,
}: {
  sectionId: string;
  onNavigate: (page: PageId) => void;
}) {
  const hidden = useHiddenBuiltinIds();
  const sessionOpen = useHbysSessionOpen();
  const info = SECTIONS.find((s) => s.id === sectionId);
  const section = build_sections(list_modules().filter((m) => !is_hidden_for_user(m.id, hidden))).find(
    (s) => s.id === sectionId,
  );
  if (!info || !section) return <p className="text-sm text-text-muted">Bölüm bulunamadı.</p>;

  const services = section.id === "section:services";
  return (
    <div className="mx-auto flex max-w-5xl flex-col gap-4">
      <div>
        <h2 className="text-xl font-semibold text-text">{section.title}</h2>
        <p className="text-sm text-text-muted">{section.description}</p>
      </div>
      {section.items.length === 0 ? (
        <p className="text-sm text-text-muted">
          Bu bölümde henüz araç yok. Kütüphane'den ekleyebilir veya özel talep oluşturabilirsiniz.
        </p>
      ) : (
        <div className="grid grid-cols-1 gap-3 md:grid-cols-2">
          {section.items.map((m) => (
            <div key={m.id} className="flex flex-col gap-2 rounded-xl border border-border bg-bg p-4 shadow-card">
              <div className="flex items-center gap-2">
                <span aria-hidden="true" className="w-6 text-center text-lg">
                  {find_module(m.id)?.icon ?? "•"}
                </span>
                <span className="text-sm font-semibold text-text">{m.label}</span>
                {m.kind === "monitoring" && sessionOpen && <RunningDot />}
              </div>
              <p className="line-clamp-2 text-xs text-text-muted">{find_module(m.id)?.description}</p>
              <div>
                <Button variant="secondary" onClick={() => onNavigate(m.id)}>
                  {section.verb === "Çalıştır" ? "Çalıştır" : "Aç"}
                </Button>
              </div>
            </div>
          ))}
        </div>
      )}
      {section.id !== "section:dev" && (
        <RequestCard
          text={
            services
              ? "Yeni hizmetler Kütüphane'den eklenebilir. Size özel bir hizmet gerekiyorsa talep oluşturun."
              : "Yeni iş akışları Kütüphane'den eklenebilir. Size özel bir iş akışı gerekiyorsa talep oluşturun."
          }
          buttons={[
            { label: "+ Kütüphane'den ekle", onClick: () => onNavigate("library") },
            services
              ? { label: "Özel hizmet talebi", variant: "hizmet" }
              : { label: "Özel iş akışı talebi", variant: "is-akisi" },
          ]}
        />
      )}
    </div>
  );
}
