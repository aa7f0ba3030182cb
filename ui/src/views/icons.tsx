// Line icons drawn with currentColor so the style sheet decides their colours.
import type { FeedbackKind } from "../logic/indicator";
import type { ReactNode } from "react";

const line = {
  fill: "none",
  stroke: "currentColor",
  strokeLinecap: "round" as const,
  strokeLinejoin: "round" as const,
};

/** The frame every icon shares: a square of `size` px over a `box`-unit view, lines `stroke` wide. */
function LineIcon({
  size,
  box,
  stroke,
  className,
  children,
}: {
  size: number;
  box: number;
  stroke: number;
  className?: string;
  children: ReactNode;
}) {
  return (
    <svg
      className={className}
      width={size}
      height={size}
      viewBox={`0 0 ${box} ${box}`}
      aria-hidden="true"
      {...line}
      strokeWidth={stroke}
    >
      {children}
    </svg>
  );
}

export function CrossIcon({ size = 20 }: { size?: number }) {
  return (
    <LineIcon size={size} box={20} stroke={1.9}>
      <path d="M6 6l8 8M14 6l-8 8" />
    </LineIcon>
  );
}

export function CheckIcon({ size = 20 }: { size?: number }) {
  return (
    <LineIcon size={size} box={20} stroke={2}>
      <path d="M5 10.5l3.2 3.2L15 6.8" />
    </LineIcon>
  );
}

export function EyeIcon({ crossed }: { crossed: boolean }) {
  return (
    <LineIcon size={15} box={16} stroke={1.3}>
      <path d="M1.5 8s2.4-4.5 6.5-4.5S14.5 8 14.5 8 12.1 12.5 8 12.5 1.5 8 1.5 8z" />
      <circle cx="8" cy="8" r="2" />
      {crossed && <path d="M2.5 2.5l11 11" />}
    </LineIcon>
  );
}

/** An icon of fixed size and lines that takes no properties. */
function fixedIcon(size: number, box: number, stroke: number, body: ReactNode, className?: string) {
  return function FixedIcon() {
    return (
      <LineIcon size={size} box={box} stroke={stroke} className={className}>
        {body}
      </LineIcon>
    );
  };
}

/** The recognition service's mark: a cloud with a spark. */
export const ServiceLogo = fixedIcon(
  15, 16, 1.3,
  <>
    <path d="M4.5 12.5h7a3 3 0 0 0 .4-6 4 4 0 0 0-7.7 1A2.5 2.5 0 0 0 4.5 12.5z" />
    <path d="M8 7.2v3M6.5 8.7h3" />
  </>,
);

export const ChartIcon = fixedIcon(16, 16, 1.3, <path d="M3 13V8M6.5 13V4M10 13V6.5M13.5 13V9.5" />);

export const QuestionIcon = fixedIcon(
  16, 16, 1.3,
  <>
    <circle cx="8" cy="8" r="6" />
    <path d="M6.3 6.3a1.8 1.8 0 1 1 2.5 1.7c-.5.2-.8.6-.8 1.1v.4" />
    <path d="M8 11.4v.1" />
  </>,
);

export const InfoIcon = fixedIcon(
  12, 12, 1.1,
  <>
    <circle cx="6" cy="6" r="4.8" />
    <path d="M6 5.4v3M6 3.6v.1" />
  </>,
);

export const ChevronIcon = fixedIcon(8, 8, 1.2, <path d="M1.5 3l2.5 2.5L6.5 3" />, "settings-picker-chevron");

const ACCENT = "voice-input-feedback-accent";

export function FeedbackIcon({ kind }: { kind: FeedbackKind }) {
  const body = (() => {
    switch (kind) {
      case "pasted":
        return <path className="voice-input-feedback-check" d="M3.2 8.4l3 3 6.6-6.8" />;
      case "copied":
        return (
          <>
            <rect x="5.2" y="5.2" width="8" height="8" rx="2" />
            <path d="M10.8 3.4A1.8 1.8 0 0 0 9 2.2H4.2a2 2 0 0 0-2 2V9a1.8 1.8 0 0 0 1.2 1.8" />
          </>
        );
      case "clipboard":
        return (
          <>
            <path d="M5.5 3H4.2a1.5 1.5 0 0 0-1.5 1.5v8.3a1.5 1.5 0 0 0 1.5 1.5h7.6a1.5 1.5 0 0 0 1.5-1.5V4.5A1.5 1.5 0 0 0 11.8 3h-1.3" />
            <rect x="5.5" y="1.8" width="5" height="2.4" rx="0.8" />
            <path className={ACCENT} d="M6 7.5l4 4M10 7.5l-4 4" />
          </>
        );
      case "recognition":
        return (
          <>
            <path d="M4.6 12.3h6.8a2.9 2.9 0 0 0 .4-5.8 3.9 3.9 0 0 0-7.5 1 2.4 2.4 0 0 0 .3 4.8z" />
            <path className={ACCENT} d="M2.5 2.5l11 11" />
          </>
        );
      case "empty":
        return (
          <>
            <path d="M3.5 6.5v3M6.5 4.5v7M9.5 5.5v5M12.5 7v2" />
            <path className={ACCENT} d="M2 13.5l12-11" />
          </>
        );
      case "muted":
        return (
          <>
            <rect x="5.8" y="1.8" width="4.4" height="7.6" rx="2.2" />
            <path d="M3.6 7.6a4.4 4.4 0 0 0 8.8 0M8 12v2.2" />
            <path className={ACCENT} d="M2.5 2.5l11 11" />
          </>
        );
      default:
        return (
          <>
            <circle cx="8" cy="8" r="6" />
            <path className={ACCENT} d="M8 4.8v3.8M8 11v.2" />
          </>
        );
    }
  })();
  return (
    <LineIcon size={16} box={16} stroke={1.4} className="voice-input-feedback-icon">
      {body}
    </LineIcon>
  );
}
