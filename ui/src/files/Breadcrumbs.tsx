// The folder path bar. Props: breadcrumbs ({path, name} from useFileBrowser, outermost first),
// currentFolder, onNavigate(path); the house button navigates to the room root (""). A deep path
// shows the first folder, the parent and the current one; the folders between fold into a "…"
// button whose menu opens any of them, so the current folder's name keeps its room.
import { ChevronRight, House } from 'lucide-react';
import { Fragment } from 'react';

import { classNames } from '../controls';
import { CrumbMenu } from './CrumbMenu';
import { normalizePath } from './paths';
import type { Breadcrumb } from './types';

import './files.css';

export interface BreadcrumbsProps {
  breadcrumbs: Breadcrumb[];
  currentFolder: string;
  onNavigate: (path: string) => void;
}

// Up to this many folder crumbs show in full; a longer path folds its middle.
const SHOWN_IN_FULL = 3;

export function foldsCrumbs(breadcrumbs: readonly Breadcrumb[]): boolean {
  return breadcrumbs.length > SHOWN_IN_FULL;
}

// The crumbs shown before the fold, the folded ones and those after it.
function foldCrumbs(breadcrumbs: readonly Breadcrumb[]): { head: Breadcrumb[]; folded: Breadcrumb[]; tail: Breadcrumb[] } {
  if (!foldsCrumbs(breadcrumbs)) return { head: [...breadcrumbs], folded: [], tail: [] };
  return { head: breadcrumbs.slice(0, 1), folded: breadcrumbs.slice(1, -2), tail: breadcrumbs.slice(-2) };
}

export function Breadcrumbs({ breadcrumbs, currentFolder, onNavigate }: BreadcrumbsProps) {
  const current = normalizePath(currentFolder);
  const atRoot = current === '';
  const { head, folded, tail } = foldCrumbs(breadcrumbs);
  const crumb = (c: Breadcrumb) => {
    const active = c.path === current;
    return (
      <Fragment key={c.path}>
        <ChevronRight className="breadcrumb-separator" size={12} aria-hidden="true" />
        <button
          type="button"
          className={classNames('breadcrumb', active && 'breadcrumb-active')}
          aria-current={active ? 'page' : undefined}
          title={c.name}
          onClick={() => onNavigate(c.path)}
        >
          {c.name}
        </button>
      </Fragment>
    );
  };
  return (
    <nav className="breadcrumbs" aria-label="Folder path">
      <button
        type="button"
        className={classNames('breadcrumb', atRoot && 'breadcrumb-active')}
        aria-label="Room root"
        aria-current={atRoot ? 'page' : undefined}
        onClick={() => onNavigate('')}
      >
        <House size={14} aria-hidden="true" />
      </button>
      {head.map(crumb)}
      {folded.length > 0 && (
        <>
          <ChevronRight className="breadcrumb-separator" size={12} aria-hidden="true" />
          <CrumbMenu crumbs={folded} onNavigate={onNavigate} />
        </>
      )}
      {tail.map(crumb)}
    </nav>
  );
}
