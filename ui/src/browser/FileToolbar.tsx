// The browser's toolbar, left to right: breadcrumbs, search, view toggles, inspector toggle,
// sort, refresh, the upload actions and the download of the selection. The actions form their own
// group so that, in a narrow window, they wrap onto a second line instead of being cut off; a
// folded (deep) path asks for a wider share of the bar so that the current folder keeps its name;
// the stylesheet also drops the labels of the longer upload buttons there (their text stays their
// accessible name).
import { Columns3, Download, FolderPlus, FolderUp, LayoutGrid, List, PanelRight, RefreshCw, Search, Upload } from 'lucide-react';

import { Button, Input } from '../controls';
import { downloadButtonText } from './downloadPlan';
import type { SortDirection, SortField } from './fileState';
import { SORT_OPTIONS, type ViewMode } from './preferences';
import { Breadcrumbs, foldsCrumbs } from './views';

import './browser.css';

interface FileToolbarProps {
  breadcrumbs: Array<{ path: string; name: string }>;
  currentFolder: string;
  onNavigate: (path: string) => void;
  searchQuery: string;
  onSearch: (text: string) => void;
  viewMode: string;
  onViewMode: (mode: ViewMode) => void;
  inspectorOpen: boolean;
  onToggleInspector: () => void;
  sortField: SortField;
  sortDirection: SortDirection;
  onSort: (field: SortField, direction: SortDirection) => void;
  onRefresh: () => void;
  canUpload: boolean;
  canDownload: boolean;
  onNewFolder: () => void;
  onUploadFolder: () => void;
  onUploadFiles: () => void;
  selectedCount: number;
  downloadDisabled: boolean;
  onDownload: () => void;
}

const VIEWS: ReadonlyArray<{ mode: ViewMode; label: string; Icon: typeof List }> = [
  { mode: 'column', label: 'Column view', Icon: Columns3 },
  { mode: 'list', label: 'List view', Icon: List },
  { mode: 'grid', label: 'Grid view', Icon: LayoutGrid },
];

export function FileToolbar(p: FileToolbarProps) {
  return (
    <div className={foldsCrumbs(p.breadcrumbs) ? 'file-toolbar file-toolbar-deep' : 'file-toolbar'}>
      <div className="file-toolbar-left">
        <Breadcrumbs breadcrumbs={p.breadcrumbs} currentFolder={p.currentFolder} onNavigate={p.onNavigate} />
      </div>
      <div className="file-toolbar-right">
        <Input
          type="search"
          className="file-search"
          placeholder="Search files"
          aria-label="Search files"
          icon={<Search size={14} />}
          value={p.searchQuery}
          onChange={(e) => p.onSearch(e.target.value)}
        />
        <div className="view-toggle-group" role="group" aria-label="File view">
          {VIEWS.map(({ mode, label, Icon }) => (
            <button
              key={mode}
              type="button"
              className="view-toggle"
              aria-label={label}
              title={label}
              aria-pressed={p.viewMode === mode}
              onClick={() => p.onViewMode(mode)}
            >
              <Icon size={14} aria-hidden="true" />
            </button>
          ))}
        </div>
        <Button
          size="sm"
          icon
          variant="ghost"
          className={p.inspectorOpen ? 'active' : undefined}
          aria-label={p.inspectorOpen ? 'Hide inspector' : 'Show inspector'}
          title={p.inspectorOpen ? 'Hide inspector' : 'Show inspector'}
          aria-pressed={p.inspectorOpen}
          onClick={p.onToggleInspector}
        >
          <PanelRight size={14} aria-hidden="true" />
        </Button>
        <select
          className="select sort-select"
          aria-label="Sort files"
          value={`${p.sortField}:${p.sortDirection}`}
          onChange={(e) => {
            const [field, direction] = e.target.value.split(':');
            p.onSort(field as SortField, direction as SortDirection);
          }}
        >
          {SORT_OPTIONS.map((o) => (
            <option key={o.value} value={o.value}>
              {o.text}
            </option>
          ))}
        </select>
        <Button size="sm" icon variant="ghost" aria-label="Refresh files" title="Refresh files" onClick={p.onRefresh}>
          <RefreshCw size={14} aria-hidden="true" />
        </Button>
      </div>
      {(p.canUpload || p.canDownload) && (
        <div className="file-toolbar-actions">
          {p.canUpload && (
            <>
              <Button size="sm" className="btn-compactable" title="New folder" onClick={p.onNewFolder}>
                <FolderPlus size={14} aria-hidden="true" />
                <span className="btn-label">New folder</span>
              </Button>
              <Button size="sm" className="btn-compactable" title="Upload folder" onClick={p.onUploadFolder}>
                <FolderUp size={14} aria-hidden="true" />
                <span className="btn-label">Upload folder</span>
              </Button>
              <Button size="sm" className="btn-upload" onClick={p.onUploadFiles}>
                <Upload size={14} aria-hidden="true" />
                Upload
              </Button>
            </>
          )}
          {p.canDownload && (
            <Button size="sm" className="btn-download" disabled={p.downloadDisabled} onClick={p.onDownload}>
              <Download size={14} aria-hidden="true" />
              {downloadButtonText(p.selectedCount)}
            </Button>
          )}
        </div>
      )}
    </div>
  );
}
