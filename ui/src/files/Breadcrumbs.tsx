// The folder path bar. Props: breadcrumbs ({path, name} from useFileBrowser, outermost first),
// currentFolder, onNavigate(path); the house button navigates to the room root ("").
import { ChevronRight, House } from 'lucide-react';
import { Fragment } from 'react';

import { classNames } from '../controls';
import { normalizePath } from './paths';
import type { Breadcrumb } from './types';

export interface BreadcrumbsProps {
  breadcrumbs: Breadcrumb[];
  currentFolder: string;
  onNavigate: (path: string) => void;
}

export function Breadcrumbs({ breadcrumbs, currentFolder, onNavigate }: BreadcrumbsProps) {
  const current = normalizePath(currentFolder);
  const atRoot = current === '';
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
      {breadcrumbs.map((crumb) => {
        const active = crumb.path === current;
        return (
          <Fragment key={crumb.path}>
            <ChevronRight className="breadcrumb-separator" size={12} aria-hidden="true" />
            <button
              type="button"
              className={classNames('breadcrumb', active && 'breadcrumb-active')}
              aria-current={active ? 'page' : undefined}
              title={crumb.name}
              onClick={() => onNavigate(crumb.path)}
            >
              {crumb.name}
            </button>
          </Fragment>
        );
      })}
    </nav>
  );
}
