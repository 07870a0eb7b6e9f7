/** The product mark; drawn in the surrounding text colour. */
export function LogoMark({ size = 18 }: { size?: number }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={2}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
    >
      <path d="M4 7.5h8.5M4 12h16M11.5 16.5H20" />
      <path d="M16.5 6.5l3 3-3 3" opacity={0.65} />
    </svg>
  );
}
