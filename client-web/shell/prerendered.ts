// What the sign-in page drawn at build time stands on, shared by that render and by the browser's
// take-over of it: both must draw the same tree from the same router state.

/** The one location drawn ahead of time: the bare sign-in route. */
export const PRERENDERED_PATH = '/auth';

/** The route id of the sign-in page, so that the router's start-up data can name it. */
export const AUTH_ROUTE_ID = 'auth';

/** The sign-in route's loader only tidies the search, and the bare route has none: nothing to load. */
export const PRERENDERED_ROUTER_DATA = { loaderData: { [AUTH_ROUTE_ID]: null } };

/** The language of the sign-in page the start-up script put into `container`, if it put one. */
export function prerenderedLanguage(container: HTMLElement): string | undefined {
  return container.dataset.prerendered || undefined;
}
