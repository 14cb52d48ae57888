/** Origin of the service API; an empty build setting means the page's own origin. */
export const API_ORIGIN: string = __ZEMKO_API_ORIGIN__;
