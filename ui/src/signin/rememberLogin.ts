// The "Keep me signed in" choice survives restarts; a missing value counts as checked.
import { readStored, writeStored } from '../services/storage';

const KEY = 'remember-login';

export function loadRememberLogin(): boolean {
  return readStored(KEY) !== '0';
}

export function storeRememberLogin(remember: boolean): void {
  writeStored(KEY, remember ? '1' : '0');
}
