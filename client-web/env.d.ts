/** Service API origin fixed at build time (empty: the page's own origin). */
declare const __ZEMKO_API_ORIGIN__: string;
