import { useEffect, useState } from "react";

/**
 * A local object address for a blob (a file too), released when the blob is replaced or the
 * caller goes; nothing while there is no blob or the address cannot be made.
 */
export function useObjectUrl(blob: Blob | null): string | null {
  const [url, setUrl] = useState<string | null>(null);
  useEffect(() => {
    let u: string | null = null;
    try {
      u = blob ? URL.createObjectURL(blob) : null;
    } catch {
      u = null;
    }
    setUrl(u);
    return () => {
      if (u) URL.revokeObjectURL(u);
    };
  }, [blob]);
  return url;
}
