// The eight named colours a doctor can give a card or an alarm rule.
export const NAMED_COLOURS: readonly { name: string; value: string }[] = [
  { name: "Mavi", value: "#3b82f6" },
  { name: "Yeşil", value: "#22c55e" },
  { name: "Turuncu", value: "#f59e0b" },
  { name: "Kırmızı", value: "#ef4444" },
  { name: "Mor", value: "#a855f7" },
  { name: "Pembe", value: "#ec4899" },
  { name: "Camgöbeği", value: "#06b6d4" },
  { name: "Zümrüt", value: "#10b981" },
];
