/** The signed-in user as the service returns it; unknown members are kept as they are. */
export interface SessionUser {
  id?: string | number;
  email?: string;
  display_name?: string;
  user_type?: string;
  [member: string]: unknown;
}

export interface RememberedCredential {
  authId: string;
  password: string;
}

export interface InvitePreview {
  company_name?: string;
  owner_display_name?: string;
  role?: string;
  [member: string]: unknown;
}

/** The service's list envelope for requests with `page` (from 1) and `size`. */
export interface PagedList<T> {
  items: T[];
  total: number;
  totalPages: number;
  page: number;
}
