import { useEffect, useState } from "react";
import { getWorkplaces, type Workplaces } from "../cloud/client";
import { FIELD_CLASS } from "../components/Field";
import { matchUnits, type Workplace } from "./register";

export const WORKPLACE_TEXT = {
  loading: "Kurum listesi yükleniyor…",
  failed: "Kurum listesi şu an alınamadı. Sonra Ayarlar'dan kurum ve birim ekleyebilirsiniz.",
  label: "Kurum ve birim",
  optional: "(opsiyonel)",
  chooseOrg: "Kurum seçin",
  noOrg: "Kurum seçilmedi",
  unitDisabled: "Önce kurum seçin",
  unitPlaceholder: "Birim ara ve seç",
  noMatch: "Eşleşen birim yok.",
  removeUnit: "Birimi kaldır",
  note: "Birim seçmek zorunda değilsiniz. Sonradan Ayarlar'dan değiştirebilirsiniz.",
} as const;

export interface WorkplacePickerProps {
  value: Workplace | null;
  onChange: (value: Workplace | null) => void;
  /** One line for the institution and the unit side by side. */
  compact?: boolean;
}

type Catalogue = { state: "loading" } | { state: "failed" } | { state: "ready"; data: Workplaces };

export function WorkplacePicker({ value, onChange, compact = false }: WorkplacePickerProps) {
  const T = WORKPLACE_TEXT;
  const [catalogue, setCatalogue] = useState<Catalogue>({ state: "loading" });
  const [open, setOpen] = useState(false);
  const [search, setSearch] = useState("");

  useEffect(() => {
    let live = true;
    getWorkplaces().then(
      (data) => live && setCatalogue({ state: "ready", data: { orgs: data?.orgs ?? [], units: data?.units ?? [] } }),
      () => live && setCatalogue({ state: "failed" }),
    );
    return () => {
      live = false;
    };
  }, []);

  if (catalogue.state === "loading") return <p className="text-sm text-text-muted">{T.loading}</p>;
  if (catalogue.state === "failed") return <p className="text-sm text-warning">{T.failed}</p>;

  const { orgs, units } = catalogue.data;
  const org = value ? orgs.find((o) => o.id === value.orgId) : undefined;
  const unit = value?.unitId ? units.find((u) => u.id === value.unitId) : undefined;
  const matches = value && !unit ? matchUnits(units, value.orgId, search) : [];

  const chooseOrg = (orgId: string | null) => {
    setOpen(false);
    setSearch("");
    onChange(orgId ? { orgId } : null);
  };

  return (
    <div className="flex flex-col gap-1">
      <span className="text-sm font-medium text-text">
        {T.label} <span className="font-normal text-text-muted">{T.optional}</span>
      </span>
      <div className={compact ? "grid grid-cols-2 gap-2" : "flex flex-col gap-2"}>
        <div className="relative">
          <button
            type="button"
            aria-haspopup="listbox"
            aria-expanded={open}
            onClick={() => setOpen(!open)}
            className={`${FIELD_CLASS} text-left ${org ? "" : "text-text-muted"}`}
          >
            {org ? org.name : T.chooseOrg}
          </button>
          {open && (
            <ul
              role="listbox"
              aria-label={T.label}
              className="absolute z-10 mt-1 max-h-60 w-full overflow-auto rounded-lg border border-border bg-bg py-1 shadow-card"
            >
              <li role="option" aria-selected={!value}>
                <button
                  type="button"
                  className="w-full px-3 py-1.5 text-left text-sm text-text-muted hover:bg-bg-secondary"
                  onClick={() => chooseOrg(null)}
                >
                  {T.noOrg}
                </button>
              </li>
              {orgs.map((o) => (
                <li key={o.id} role="option" aria-selected={o.id === value?.orgId}>
                  <button
                    type="button"
                    className="w-full px-3 py-1.5 text-left text-sm hover:bg-bg-secondary"
                    onClick={() => chooseOrg(o.id)}
                  >
                    {o.name}
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
        {unit ? (
          <div className={`${FIELD_CLASS} flex items-center justify-between`}>
            <span>{unit.name}</span>
            <button
              type="button"
              aria-label={T.removeUnit}
              title={T.removeUnit}
              className="px-1 text-text-muted hover:text-danger"
              onClick={() => onChange({ orgId: unit.orgId })}
            >
              ×
            </button>
          </div>
        ) : (
          <div className="flex flex-col gap-1">
            <input
              aria-label="Birim"
              className={FIELD_CLASS}
              disabled={!value}
              placeholder={value ? T.unitPlaceholder : T.unitDisabled}
              value={search}
              onChange={(e) => setSearch(e.target.value)}
            />
            {value && (
              <ul aria-label="Birimler" className="max-h-48 overflow-auto rounded-lg border border-border bg-bg py-1">
                {matches.length === 0 ? (
                  <li className="px-3 py-1.5 text-sm text-text-muted">{T.noMatch}</li>
                ) : (
                  matches.map((u) => (
                    <li key={u.id}>
                      <button
                        type="button"
                        className="w-full px-3 py-1.5 text-left text-sm hover:bg-bg-secondary"
                        onClick={() => {
                          setSearch("");
                          onChange({ orgId: u.orgId, unitId: u.id });
                        }}
                      >
                        {u.name}
                      </button>
                    </li>
                  ))
                )}
              </ul>
            )}
          </div>
        )}
      </div>
      <p className="text-xs text-text-muted">{T.note}</p>
    </div>
  );
}
