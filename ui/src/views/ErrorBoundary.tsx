import { Component } from "react";
import type { ErrorInfo, ReactNode } from "react";

interface Props {
  /** Names the part in the console message. */
  part: string;
  fallback: ReactNode;
  children: ReactNode;
}

/** Keeps a failure while rendering one part of a window to that part: it shows its fallback and
 * the rest of the window keeps working. Give it a new key to try the part again. */
export class ErrorBoundary extends Component<Props, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError() {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error(`${this.props.part} failed to render:`, error, info.componentStack ?? "");
  }

  render() {
    return this.state.failed ? this.props.fallback : this.props.children;
  }
}
