/** The product mark and name above the sign-in forms. */
export function Brand({ line }: { line: string }) {
  return (
    <div className="mb-6 flex flex-col items-center gap-2 text-center">
      <span
        aria-hidden="true"
        className="flex h-12 w-12 items-center justify-center rounded-xl bg-accent text-2xl font-bold text-on-accent"
      >
        N
      </span>
      <h1 className="text-2xl font-bold text-text">Nuvak</h1>
      <p className="text-sm text-text-muted">{line}</p>
    </div>
  );
}

/** The centred card every account screen sits in. */
export function AccountCard({ children, wide = false }: { children: React.ReactNode; wide?: boolean }) {
  return (
    <div className="flex min-h-full items-start justify-center overflow-y-auto bg-page px-4 py-10">
      <div
        className={`w-full ${wide ? "max-w-lg" : "max-w-md"} rounded-2xl border border-border bg-bg p-8 shadow-card`}
      >
        {children}
      </div>
    </div>
  );
}
