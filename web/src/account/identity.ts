// The signed-in user as the header and the account settings show them: the avatar's letter, and
// the question before signing out.
export const SIGN_OUT_CONFIRM = "Nuvak hesabınızdan çıkış yapmak istediğinize emin misiniz?";

/** The first letter of the first name in capitals (Turkish rules), "?" without one. */
export function avatarLetter(firstName: string | undefined | null): string {
  const first = (firstName ?? "").trim().charAt(0);
  return first ? first.toLocaleUpperCase("tr-TR") : "?";
}
