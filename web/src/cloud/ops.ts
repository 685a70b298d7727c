// The cloud API's operation table: method, path (":name" segments are path parameters) and
// whether the bearer token is sent and the refresh rules apply.
export const MEDIA_TYPE = "application/vnd.nuvak.v1+json";

export type HttpMethod = "GET" | "POST" | "PUT" | "PATCH" | "DELETE";

export interface CloudOp {
  method: HttpMethod;
  path: string;
  auth: boolean;
}

const op = (method: HttpMethod, path: string, auth: boolean): CloudOp => ({ method, path, auth });

export const USER_OPS = {
  "auth.register": op("POST", "/auth/register", false),
  "auth.login": op("POST", "/auth/login", false),
  "auth.refresh": op("POST", "/auth/refresh", false),
  "auth.logout": op("POST", "/auth/logout", true),
  "auth.passwordReset.request": op("POST", "/auth/password-reset/request", false),
  "auth.passwordReset.confirm": op("POST", "/auth/password-reset/confirm", false),
  "auth.verifyEmail": op("POST", "/auth/verify-email", false),
  "auth.resendVerifyEmail": op("POST", "/auth/verify-email/resend", false),
  "me.get": op("GET", "/me", true),
  "me.patch": op("PATCH", "/me", true),
  "me.passwordChange": op("POST", "/me/password-change", true),
  "me.keyBackup.put": op("PUT", "/me/key-backup", true),
  "me.keyBackup.get": op("GET", "/me/key-backup", true),
  "me.keyBackup.status": op("GET", "/me/key-backup/status", true),
  "feedback.send": op("POST", "/feedback", true),
  "releases.latest": op("GET", "/releases/latest", false),
  "me.usage.runs": op("POST", "/me/usage/runs", true),
  "notifications.list": op("GET", "/me/notifications", true),
  "notifications.create": op("POST", "/me/notifications", true),
  "notifications.markRead": op("POST", "/me/notifications/:id/read", true),
  "notifications.delete": op("DELETE", "/me/notifications/:id", true),
  "me.wallet": op("GET", "/me/wallet", true),
  "me.transactions": op("GET", "/me/transactions", true),
  "marketplace.list": op("GET", "/marketplace/packages", true),
  "marketplace.download": op("GET", "/marketplace/packages/:id/:version/download", true),
  "catalog.list": op("GET", "/catalog", true),
  "catalog.builtins": op("GET", "/catalog/builtins", true),
  "catalog.workplaces": op("GET", "/catalog/workplaces", false),
  "requests.create": op("POST", "/requests", true),
  "requests.list": op("GET", "/requests", true),
  "me.wallet.topupRequest": op("POST", "/me/wallet/topup-request", true),
  "me.wallet.ledger": op("GET", "/me/wallet/ledger", true),
  "me.wallet.refundRequest": op("POST", "/me/wallet/refund-request", true),
  "me.refunds.list": op("GET", "/me/refunds", true),
  "me.diagnostics.submit": op("POST", "/me/diagnostics", false),
} as const satisfies Record<string, CloudOp>;

// The cloud's administration operations: no screen of this interface calls them, so only their
// names are known here; their paths follow the same scheme under /admin.
export const ADMIN_OP_NAMES = [
  "admin.auth.login",
  "admin.auth.refresh",
  "admin.auth.logout",
  "admin.auth.me",
  "admin.auth.changePassword",
  "admin.auth.updateAccount",
  "admin.admins.list",
  "admin.admins.create",
  "admin.admins.patch",
  "admin.admins.delete",
  "admin.users.list",
  "admin.users.get",
  "admin.users.patch",
  "admin.users.transactions",
  "admin.wallet.topup",
  "admin.wallet.adjust",
  "admin.transactions.list",
  "admin.feedbacks.list",
  "admin.feedbacks.patch",
  "admin.users.create",
  "admin.users.suspend",
  "admin.users.reactivate",
  "admin.users.softDelete",
  "admin.users.restore",
  "admin.users.audit",
  "admin.audit.list",
  "admin.marketplace.list",
  "admin.marketplace.publish",
  "admin.marketplace.setVisibility",
  "admin.marketplace.unpublish",
  "admin.catalog.list",
  "admin.catalog.upsert",
  "admin.catalog.delete",
  "admin.requests.list",
  "admin.requests.patch",
  "admin.backup.export",
  "admin.topups.list",
  "admin.topups.confirm",
  "admin.topups.reject",
  "admin.refunds.list",
  "admin.refunds.confirm",
  "admin.refunds.reject",
  "admin.users.ledger",
  "admin.ledger.verify",
  "admin.invites.list",
  "admin.invites.create",
  "admin.invites.delete",
  "admin.users.passwordReset",
  "admin.dashboard.stats",
  "admin.releases.list",
  "admin.releases.register",
  "admin.releases.activate",
  "admin.releases.rollback",
  "admin.releases.rollout",
  "admin.diagnostics.list",
  "admin.diagnostics.get",
  "admin.diagnostics.patch",
  "admin.diagnostics.delete",
] as const;

export type UserOpId = keyof typeof USER_OPS;
export type AdminOpId = (typeof ADMIN_OP_NAMES)[number];
export type OpId = UserOpId | AdminOpId;

const ADMIN_WITHOUT_AUTH = new Set<string>(["admin.auth.login", "admin.auth.refresh"]);

export const OPS: Record<OpId, CloudOp> = {
  ...USER_OPS,
  ...(Object.fromEntries(
    ADMIN_OP_NAMES.map((name) => [
      name,
      op("POST", "/admin/" + name.slice(6).replace(/\./g, "/"), !ADMIN_WITHOUT_AUTH.has(name)),
    ]),
  ) as Record<AdminOpId, CloudOp>),
};
