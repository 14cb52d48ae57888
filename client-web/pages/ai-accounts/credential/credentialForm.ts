import { BASE_URL_MAX_LENGTH, needsBaseUrl, SECRET_MAX_LENGTH, SECRET_MIN_LENGTH, type CredentialKind, type NewCredential } from '../../../api/credentials';

export interface CredentialFormValues {
  secret: string;
  kind: CredentialKind;
  baseUrl: string;
}

// Printable ASCII without the space, as the service takes a secret.
const SECRET_PATTERN = /^[\x21-\x7e]+$/;

/** The message key for a secret the service would refuse, or null. */
export function secretProblem(secret: string): string | null {
  const fits = secret.length >= SECRET_MIN_LENGTH && secret.length <= SECRET_MAX_LENGTH && SECRET_PATTERN.test(secret);
  return fits ? null : 'ai.home.credential_secret_invalid';
}

/** An HTTPS address with a host and without user information or fragment, as the service takes it. */
function takenBaseUrl(text: string): boolean {
  if (text.length > BASE_URL_MAX_LENGTH || /\s/.test(text)) return false;
  try {
    const url = new URL(text);
    return url.protocol === 'https:' && url.hostname !== '' && !url.username && !url.password && !text.includes('#');
  } catch {
    return false;
  }
}

/** The message key for a base URL the account's provider cannot use, or null. */
export function baseUrlProblem(baseUrl: string, aiType: string): string | null {
  const url = baseUrl.trim();
  if (url === '') return needsBaseUrl(aiType) ? 'ai.home.credential_base_url_required' : null;
  return takenBaseUrl(url) ? null : 'ai.home.credential_base_url_required';
}

/** The request body; the base URL only where the provider takes one and it was given. */
export function credentialRequest(values: CredentialFormValues, aiType: string): NewCredential {
  const baseUrl = values.baseUrl.trim();
  return needsBaseUrl(aiType) && baseUrl ? { secret: values.secret, kind: values.kind, baseUrl } : { secret: values.secret, kind: values.kind };
}
