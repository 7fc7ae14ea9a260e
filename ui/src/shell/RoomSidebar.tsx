// The room sidebar: brand and settings, the room list with its search, and the session card.
import { LogOut, RefreshCw, Search, Settings } from 'lucide-react';
import { useEffect, useRef } from 'react';

import { BrandWordmark, Button, focusIsLost, Input, Spinner } from '../controls';
import { filterRooms, roomCountLine } from './rooms';
import type { RoomSummary } from './types';

import './shell.css';

interface RoomSidebarProps {
  rooms: RoomSummary[];
  loading: boolean;
  // Why the room list could not be loaded; shown in place of an empty list.
  loadError: string | null;
  selectedRoomId: string;
  search: string;
  onSearch: (text: string) => void;
  onSelectRoom: (roomId: string) => void;
  onRefresh: () => void;
  onOpenSettings: () => void;
  sessionTitle: string;
  sessionKind: string;
  onSignOut: () => void;
}

export function RoomSidebar(p: RoomSidebarProps) {
  const shown = filterRooms(p.rooms, p.search);
  // After sign-in the form that held the focus is gone: the first listing of the rooms takes it,
  // on the room shown (else the first), unless the user has put it somewhere already.
  const roomList = useRef<HTMLUListElement>(null);
  const focusPlaced = useRef(false);
  const listed = shown.length > 0;
  useEffect(() => {
    if (focusPlaced.current || !listed) return;
    focusPlaced.current = true;
    if (!focusIsLost()) return;
    const list = roomList.current;
    (list?.querySelector<HTMLElement>('[aria-pressed="true"]') ?? list?.querySelector<HTMLElement>('button'))?.focus();
  }, [listed]);
  let list;
  if (p.loading && p.rooms.length === 0) {
    list = (
      <div className="room-list-loading">
        <Spinner size="sm" />
        <span>Loading rooms</span>
      </div>
    );
  } else if (p.rooms.length === 0 && p.loadError !== null) {
    list = (
      <div className="room-list-empty room-list-failed" role="alert">
        <p>Rooms could not be loaded</p>
        <p className="room-list-failed-reason">{p.loadError}</p>
        <Button variant="secondary" size="sm" onClick={p.onRefresh}>
          Retry
        </Button>
      </div>
    );
  } else if (p.rooms.length === 0) {
    list = <p className="room-list-empty">No rooms are available for this session.</p>;
  } else if (shown.length === 0) {
    list = <p className="room-list-empty">No rooms match your search.</p>;
  } else {
    list = (
      <ul className="room-list" ref={roomList}>
        {shown.map((room) => (
          <li key={room.id}>
            <button
              type="button"
              className="room-button"
              aria-pressed={room.id === p.selectedRoomId}
              onClick={() => p.onSelectRoom(room.id)}
            >
              <span className="room-button-name">{room.name}</span>
            </button>
          </li>
        ))}
      </ul>
    );
  }

  return (
    <aside className="sidebar">
      <div className="sidebar-brand">
        <BrandWordmark compact />
        <Button variant="ghost" size="sm" icon aria-label="Transfer settings" title="Transfer settings" onClick={p.onOpenSettings}>
          <Settings size={15} aria-hidden="true" />
        </Button>
      </div>
      <section className="sidebar-section" aria-labelledby="sidebar-rooms-title">
        <div className="sidebar-section-header">
          <h2 id="sidebar-rooms-title" className="sidebar-section-title">
            Rooms
          </h2>
          <Button
            variant="ghost"
            size="sm"
            icon
            aria-label="Refresh rooms and files"
            title="Refresh rooms and files"
            onClick={p.onRefresh}
          >
            <RefreshCw size={14} aria-hidden="true" />
          </Button>
        </div>
        {p.rooms.length > 0 && (
          <Input
            type="search"
            className="room-search"
            placeholder="Search rooms and share links"
            aria-label="Search rooms and share links"
            icon={<Search size={14} />}
            value={p.search}
            onChange={(e) => p.onSearch(e.target.value)}
          />
        )}
        {p.search.trim() !== '' && p.rooms.length > 0 && (
          <p className="sidebar-search-count">{roomCountLine(shown.length, p.rooms.length)}</p>
        )}
        {list}
      </section>
      <div className="session-card">
        <div className="session-card-text">
          <div className="session-card-title" title={p.sessionTitle}>
            {p.sessionTitle}
          </div>
          <div className="session-card-kind">{p.sessionKind}</div>
        </div>
        {/* A drawn tooltip, not a native one: the native tooltip outlives the button that signing
            out removes and floats over the sign-in screen. */}
        <Button variant="ghost" size="sm" icon aria-label="Sign out" data-tooltip="Sign out" onClick={p.onSignOut}>
          <LogOut size={14} aria-hidden="true" />
        </Button>
      </div>
    </aside>
  );
}
