/** The longest texts the service accepts, in characters; a longer one it refuses as a bad request. */
export const DISPLAY_NAME_MAX = 64;
export const COMPANY_NAME_MAX = 128;
export const AI_ACCOUNT_TEXT_MAX = 128;
export const PASSWORD_MAX = 128;
export const FIXED_PASSWORD_MAX = 64;

/** Characters as the service counts them: a character outside the BMP is one, not two. */
export function characterCount(text: string): number {
  return [...text].length;
}
