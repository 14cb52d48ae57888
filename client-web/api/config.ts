/** Origin of the service API; an empty build setting means the page's own origin. */
export const API_ORIGIN: string = __ZEMKO_API_ORIGIN__;

/** The origin the client's service calls go to, as a user would write it. */
export function serviceOrigin(): string {
  return API_ORIGIN || window.location.origin;
}

/** The service answers on the page's own origin, so it (or a proxy in front of it) serves the client. */
export const SERVED_BY_SERVICE: boolean = API_ORIGIN === '';
