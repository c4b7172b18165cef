import { errorText } from './bridge';

/**
 * The rejection handler of a call whose failure the page deliberately leaves unshown: `what` names
 * the call and `why` says what the user sees instead. The failure still reaches the developer
 * console, so a dropped error can be found when the developer tools are on.
 */
export function ignoreFailure(what: string, why: string): (error: unknown) => void {
  return (error) => console.debug(`${what} failed (${why}): ${errorText(error)}`);
}
