// The tool catalog, the workplaces, the packages published to one user and the user's workflow
// requests.
import { fail, isText, need } from './common.mjs';

export function catalogHandlers(cloud) {
  return {
    'marketplace.list': (req) => [
      200,
      { items: cloud.marketplace.filter((p) => p.userId === req.user.id).map((p) => p.item) },
    ],
    'marketplace.download': (req) => {
      const p = cloud.marketplace.find(
        (x) => x.userId === req.user.id && x.item.id === req.params.id && x.item.version === req.params.version,
      );
      if (!p) fail(404, 'NOT_FOUND', 'Paket bulunamadı.');
      return [200, p.artifact];
    },
    'catalog.list': () => [200, { items: cloud.catalog }],
    'catalog.builtins': (req) => {
      const unit = req.user.workplace?.unitId ?? null;
      const items = ['hematoloji-vizit', 'yogun-bakim-vizit'].map((id) => ({
        id,
        audienceMatched: unit !== null && (cloud.builtinAudience[id] ?? []).includes(unit),
      }));
      return [200, { items }];
    },
    'catalog.workplaces': () => [200, { orgs: cloud.orgs, units: cloud.units }],
    'requests.create': (req) => {
      const b = req.body ?? {};
      need(b.kind === 'workflow' && isText(b.title) && isText(b.description), 'İstek bilgileri eksik.');
      const id = cloud.nextId('req');
      cloud.requests.push({ ...b, id, userId: req.user.id, status: 'new', createdAt: cloud.iso() });
      return [201, { id }];
    },
    'requests.list': (req) => [
      200,
      {
        items: cloud.requests
          .filter((r) => r.userId === req.user.id)
          .reverse()
          .map((r) => ({
            id: r.id,
            kind: r.kind,
            title: r.title,
            status: r.status,
            ...(r.adminNote ? { adminNote: r.adminNote } : {}),
            createdAt: r.createdAt,
          })),
      },
    ],
  };
}
