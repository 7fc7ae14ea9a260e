// Loading placeholders: `Skeleton` (width, default the full width; height, default 14 px) is one
// shimmering block, `SkeletonList` (count, default 6) rows of an icon square, a name bar of a
// random 60–90 % width (drawn anew on each render) and a short meta block.
import './files.css';

export function Skeleton({ width, height = 14 }: { width?: number | string; height?: number | string }) {
  return <span className="skeleton" aria-hidden="true" style={{ width: width ?? '100%', height }} />;
}

export function SkeletonList({ count = 6 }: { count?: number }) {
  return (
    <div className="skeleton-list" aria-hidden="true">
      {Array.from({ length: count }, (_, i) => (
        <div className="skeleton-row" key={i}>
          <Skeleton width={20} height={20} />
          <Skeleton width={`${60 + Math.random() * 30}%`} height={16} />
          <Skeleton width={60} height={12} />
        </div>
      ))}
    </div>
  );
}
