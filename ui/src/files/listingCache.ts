// The listings the file browser keeps for returning to a folder without a call: the few most
// recently used ones, since a listing may hold 10,000 files and a session may visit many rooms
// and folders. Reading a listing counts as using it.
import type { Listing } from './folderModel';

export const LISTING_CACHE_SIZE = 8;

export class ListingCache {
  // A Map iterates in insertion order: the first entry is the least recently used.
  private readonly entries = new Map<string, Listing>();

  constructor(private readonly capacity = LISTING_CACHE_SIZE) {}

  get size(): number {
    return this.entries.size;
  }

  get(key: string): Listing | undefined {
    const listing = this.entries.get(key);
    if (listing !== undefined) {
      this.entries.delete(key);
      this.entries.set(key, listing);
    }
    return listing;
  }

  set(key: string, listing: Listing): void {
    this.entries.delete(key);
    this.entries.set(key, listing);
    while (this.entries.size > this.capacity) {
      const oldest = this.entries.keys().next().value as string;
      this.entries.delete(oldest);
    }
  }

  // Drops the listings whose key starts with the prefix (one room's), except the one kept.
  forget(prefix: string, keep?: string): void {
    for (const key of [...this.entries.keys()]) {
      if (key.startsWith(prefix) && key !== keep) this.entries.delete(key);
    }
  }

  // Rewrites the listings whose key starts with the prefix (one room's), without counting as use.
  update(prefix: string, change: (listing: Listing) => Listing): void {
    for (const [key, listing] of this.entries) {
      if (key.startsWith(prefix)) this.entries.set(key, change(listing));
    }
  }
}
