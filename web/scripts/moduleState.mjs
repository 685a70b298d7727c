// The ESLint rule `module-state/no-mutated-const`: a module-level `const` holding a container (a
// Map, Set, array or object literal) that a function changes is module state all the same as a
// `let`, kept where no store's reset() reaches it. Filling it while the module loads is a table,
// not state, and passes.

const CONTAINERS = new Set(["Map", "Set", "WeakMap", "WeakSet", "Array"]);
// Methods that change a Map, Set or array in place.
const MUTATORS = new Set([
  "add",
  "clear",
  "copyWithin",
  "delete",
  "fill",
  "pop",
  "push",
  "reverse",
  "set",
  "shift",
  "sort",
  "splice",
  "unshift",
]);

/** The expression under `as`, `satisfies` and `!`. */
function unwrap(node) {
  while (node && ["TSAsExpression", "TSSatisfiesExpression", "TSNonNullExpression"].includes(node.type)) {
    node = node.expression;
  }
  return node;
}

function holdsContainer(init) {
  const node = unwrap(init);
  if (!node) return false;
  if (node.type === "ArrayExpression" || node.type === "ObjectExpression") return true;
  return node.type === "NewExpression" && node.callee.type === "Identifier" && CONTAINERS.has(node.callee.name);
}

/** Whether the use `id` of the container changes it: a member written, deleted or counted up, a
 *  mutating method called on it or on a member, Object.assign into it; or, through a name that
 *  holds it or one of its members (`const list = table.items`, `const { items } = table`), or a
 *  function of the module that changes the argument it is handed, any of these. */
function mutates(id, sourceCode, seen = new Set()) {
  if (seen.has(id) || seen.size > 64) return false;
  seen.add(id);
  let node = id;
  let depth = 0;
  for (;;) {
    const up = node.parent;
    if (up.type === "MemberExpression" && up.object === node) depth += 1;
    else if (!["TSAsExpression", "TSSatisfiesExpression", "TSNonNullExpression"].includes(up.type)) break;
    node = up;
  }
  const parent = node.parent;
  if (depth > 0) {
    if (parent.type === "AssignmentExpression" && parent.left === node) return true;
    if (parent.type === "UpdateExpression") return true;
    if (parent.type === "UnaryExpression" && parent.operator === "delete") return true;
    const member = unwrap(node);
    const name = member.computed ? null : member.property.name;
    if (parent.type === "CallExpression" && parent.callee === node && MUTATORS.has(name)) return true;
  }
  if (
    parent.type === "CallExpression" &&
    parent.arguments[0] === node &&
    parent.callee.type === "MemberExpression" &&
    parent.callee.object.name === "Object" &&
    parent.callee.property.name === "assign"
  )
    return true;
  // Another name for it or for a member of it.
  if (parent.type === "VariableDeclarator" && parent.init === node) {
    return sourceCode
      .getDeclaredVariables(parent)
      .some((v) =>
        v.references.some((ref) => ref.identifier !== v.identifiers[0] && mutates(ref.identifier, sourceCode, seen)),
      );
  }
  // Handed to a function of the module that changes that argument.
  if (parent.type === "CallExpression" && parent.callee.type === "Identifier") {
    const index = parent.arguments.indexOf(node);
    const fn = index >= 0 ? functionNamed(parent.callee, sourceCode) : null;
    const param = fn?.params[index];
    if (param?.type === "Identifier") {
      const variable = sourceCode.getDeclaredVariables(fn).find((v) => v.identifiers.includes(param));
      if (variable?.references.some((ref) => mutates(ref.identifier, sourceCode, seen))) return true;
    }
  }
  return false;
}

/** The function a called name stands for, where the module declares it (a function declaration, or
 *  a const holding an arrow or function expression); null otherwise. */
function functionNamed(callee, sourceCode) {
  for (let scope = sourceCode.getScope(callee); scope; scope = scope.upper) {
    const variable = scope.set.get(callee.name);
    if (!variable) continue;
    const [def] = variable.defs;
    if (def?.type === "FunctionName") return def.node;
    const init = def?.type === "Variable" ? unwrap(def.node.init) : null;
    if (init && ["ArrowFunctionExpression", "FunctionExpression"].includes(init.type)) return init;
    return null;
  }
  return null;
}

const noMutatedConst = {
  meta: {
    type: "problem",
    schema: [{ type: "object", properties: { allowed: { type: "array" } } }],
    messages: {
      state:
        "{{name}} is module state: a function changes it. Flow state lives in a store, which the one reset() reaches.",
    },
  },
  create(context) {
    const allowed = new Set(context.options[0]?.allowed ?? []);
    return {
      "Program:exit"(program) {
        // The program's own scope is the global one; a module's names live in the scope below it.
        const global = context.sourceCode.getScope(program);
        const moduleScope = global.childScopes.find((s) => s.type === "module") ?? global;
        for (const variable of moduleScope.variables) {
          const [def] = variable.defs;
          if (!def || def.type !== "Variable" || def.parent.kind !== "const" || allowed.has(variable.name)) continue;
          if (def.node.id.type !== "Identifier" || !holdsContainer(def.node.init)) continue;
          const changed = variable.references.find(
            (ref) => ref.from.variableScope !== moduleScope && mutates(ref.identifier, context.sourceCode),
          );
          if (changed) context.report({ node: changed.identifier, messageId: "state", data: { name: variable.name } });
        }
      },
    };
  },
};

export const moduleStatePlugin = { rules: { "no-mutated-const": noMutatedConst } };
