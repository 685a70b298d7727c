// Amounts as the user reads them.

const MONEY = new Intl.NumberFormat("tr-TR", { minimumFractionDigits: 2, maximumFractionDigits: 2 });

/** Minor units (kuruş) as Turkish lira: 12345 → "123,45 ₺". */
export function formatMoney(minor: number): string {
  return MONEY.format(minor / 100) + " ₺";
}
