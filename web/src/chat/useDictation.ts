// Dictation into the composer: the native voice clip, then the server's transcription.
import { useCallback, useEffect, useRef, useState } from "react";
import { voiceCancel, voiceStart, voiceStop } from "../recording/native";
import { transcribeVoice } from "./api";
import { errorMessage } from "../lib/api/core";
import { t } from "../i18n/I18nDictionary";
import { showToast } from "../toast/toast";

/** The composer text with a transcript added after one space. */
export function appendTranscript(composer: string, transcript: string): string {
  const a = composer.trim();
  const b = transcript.trim();
  if (!b) return composer;
  return a ? a + " " + b : b;
}

/** Drops the native clip; a clip that is gone already is no error. */
async function dropClip(): Promise<void> {
  try {
    await voiceCancel();
  } catch {
    /* the clip is dropped either way */
  }
}

export function useDictation(getInput: () => string, setInput: (text: string) => void, afterInsert: () => void) {
  const [dictation, setDictation] = useState(false);
  const [transcribing, setTranscribing] = useState(false);
  // The microphone is on from the start's call until a stop or cancel takes the clip.
  const listening = useRef(false);
  // Counts inserted transcripts; the composer is focused once it is drawn again after one.
  const [inserted, setInserted] = useState(0);
  useEffect(() => {
    if (inserted > 0) afterInsert();
  }, [inserted, afterInsert]);

  // Every way out of the page ends the clip: the composer going away (sign-out, another page)
  // and a reload or a closed window, where no clean-up of the page runs.
  useEffect(() => {
    const leave = () => {
      if (!listening.current) return;
      listening.current = false;
      void dropClip();
    };
    window.addEventListener("pagehide", leave);
    return () => {
      window.removeEventListener("pagehide", leave);
      leave();
    };
  }, []);

  const start = useCallback(async () => {
    if (dictation || transcribing) return;
    listening.current = true;
    try {
      // A clip left running by an earlier page (a crash, a reload before the clean-up) is no one's:
      // this start takes the microphone over.
      await dropClip();
      await voiceStart();
      setDictation(true);
    } catch (e) {
      listening.current = false;
      showToast({ kind: "info", text: errorMessage(e) });
    }
  }, [dictation, transcribing]);

  const cancel = useCallback(async () => {
    listening.current = false;
    await dropClip();
    setDictation(false);
    setTranscribing(false);
  }, []);

  const stop = useCallback(async () => {
    setTranscribing(true);
    try {
      const clip = (await voiceStop()) as { wav_base64?: unknown } | null;
      const wav = typeof clip?.wav_base64 === "string" ? clip.wav_base64 : "";
      const answer = await transcribeVoice(wav);
      const text = typeof answer?.text === "string" ? answer.text.trim() : "";
      if (text) {
        setInput(appendTranscript(getInput(), text));
        setInserted((n) => n + 1);
      }
    } catch (e) {
      showToast({ kind: "info", text: t("toast.transcribeFailed", { msg: errorMessage(e) }) });
    } finally {
      listening.current = false; // the stop took the clip, also when it failed
      setDictation(false);
      setTranscribing(false);
    }
  }, [getInput, setInput]);

  return { dictation, transcribing, start, cancel, stop };
}
