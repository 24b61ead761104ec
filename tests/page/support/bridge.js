'use strict';
// Stand-ins for the host program's __HOST__ bridge.

/**
 * A bridge that records every call. `answer` decides the promise each call
 * gets; by default it never settles, as with the real submit_form, which ends
 * the program.
 */
function recordingBridge(answer = () => new Promise(() => {})) {
  const calls = [];
  return {
    calls,
    host: {
      invoke(command, args) {
        // The page's objects belong to jsdom's realm: compare them as JSON.
        calls.push({ command, args: JSON.parse(JSON.stringify(args)), raw: args, self: this });
        return answer(command, args);
      },
    },
  };
}

/** Answers the way the page expects from the user: each choice then its text. */
function fillForm(page, answers) {
  for (const [component, answer] of Object.entries(answers)) {
    const [value, text] = Array.isArray(answer) ? answer : [answer];
    page.choose(component, value);
    if (text !== undefined) page.type(component, text);
  }
}

module.exports = { recordingBridge, fillForm };
