// One sortable column header of the list view (a column header holding the button that sorts). The active column shows an arrow (up ascending,
// down descending) and flips the direction when clicked again; another column becomes the sort
// field, newest first for "updated" and ascending for "name" and "size".
import { ArrowDown, ArrowUp } from 'lucide-react';

import { classNames } from '../controls';
import type { SortDirection, SortField } from './types';

import './files.css';

export interface ListHeaderCellProps {
  label: string;
  field: SortField;
  sortField: SortField;
  sortDirection: SortDirection;
  onSortFieldChange: (field: SortField) => void;
  onSortDirectionChange: (direction: SortDirection) => void;
  align?: 'left' | 'right';
  className?: string;
}

export function ListHeaderCell(props: ListHeaderCellProps) {
  const { label, field, sortField, sortDirection, align = 'left' } = props;
  const active = field === sortField;
  const onClick = () => {
    if (active) {
      props.onSortDirectionChange(sortDirection === 'asc' ? 'desc' : 'asc');
    } else {
      props.onSortFieldChange(field);
      props.onSortDirectionChange(field === 'updated' ? 'desc' : 'asc');
    }
  };
  // The sort belongs to the column header; the button inside it is what changes it.
  return (
    <div
      role="columnheader"
      className={classNames('list-header-cell', 'list-header-sortable', props.className, align === 'right' && 'list-cell-right')}
      aria-sort={active ? (sortDirection === 'asc' ? 'ascending' : 'descending') : 'none'}
    >
      <button type="button" className={classNames('list-header-button', active && 'list-header-cell-active')} onClick={onClick}>
        <span>{label}</span>
        {active ? (
          sortDirection === 'asc' ? (
            <ArrowUp size={12} aria-hidden="true" />
          ) : (
            <ArrowDown size={12} aria-hidden="true" />
          )
        ) : null}
      </button>
    </div>
  );
}
