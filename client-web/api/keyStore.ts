/**
 * Keeps the non-extractable AES-GCM key that seals the remembered sign-in
 * password. The key lives in IndexedDB, so page scripts can use it but can
 * never read its bytes.
 */
const DB_NAME = 'zemko-keys';
const STORE = 'keys';
const KEY_ID = 'remember-credential';

function request<T>(req: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    req.onsuccess = () => resolve(req.result);
    req.onerror = () => reject(req.error);
  });
}

function openDb(): Promise<IDBDatabase> {
  const req = indexedDB.open(DB_NAME, 1);
  req.onupgradeneeded = () => req.result.createObjectStore(STORE);
  return request(req);
}

async function withStore<T>(mode: IDBTransactionMode, run: (store: IDBObjectStore) => IDBRequest<T>): Promise<T> {
  const db = await openDb();
  try {
    return await request(run(db.transaction(STORE, mode).objectStore(STORE)));
  } finally {
    db.close();
  }
}

function isCryptoKey(value: unknown): value is CryptoKey {
  return value !== null && typeof value === 'object' && (value as CryptoKey).type === 'secret';
}

export async function findSealingKey(): Promise<CryptoKey | undefined> {
  const key = await withStore('readonly', (store) => store.get(KEY_ID));
  return isCryptoKey(key) ? key : undefined;
}

export async function sealingKey(): Promise<CryptoKey> {
  const existing = await findSealingKey();
  if (existing) return existing;
  const created = await crypto.subtle.generateKey({ name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
  try {
    await withStore('readwrite', (store) => store.add(created, KEY_ID));
    return created;
  } catch {
    // Another tab stored its key first; use that one so both can open the record.
    const winner = await findSealingKey();
    if (!winner) throw new Error('sealing key unavailable');
    return winner;
  }
}
