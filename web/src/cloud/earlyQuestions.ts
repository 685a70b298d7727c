// The start's two questions as the page's first script sends them. That script (written by the
// build, app/firstFrame.ts) runs while the page's head is still being read, right after the bridge
// is in place and long before the entry module has run, so on a busy machine the answers are on
// their way that much sooner. It leaves what it sent in a global for the entry's
// askStartQuestions() to take. Plain constants only: the build loads this module.

/** The questions, in the order they are sent: the configured address, the last signed-in user. */
export const START_QUESTIONS = ["cloud_get_api_url", "cloud_get_last_user"] as const;

export type StartQuestion = (typeof START_QUESTIONS)[number];

/** The global the first script leaves its questions in: `{ [question]: { t0, call } }`. */
export const EARLY_QUESTIONS_GLOBAL = "__nuvakStartQuestions";
