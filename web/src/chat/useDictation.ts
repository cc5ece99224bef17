// Dictation into the composer: the native voice clip, then the server's transcription.
import { useCallback, useState } from "react";
import { voiceCancel, voiceStart, voiceStop } from "../lib/api/native";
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

export function useDictation(getInput: () => string, setInput: (text: string) => void, afterInsert: () => void) {
  const [dictation, setDictation] = useState(false);
  const [transcribing, setTranscribing] = useState(false);

  const start = useCallback(async () => {
    if (dictation || transcribing) return;
    try {
      await voiceStart();
      setDictation(true);
    } catch (e) {
      showToast({ kind: "info", text: errorMessage(e) });
    }
  }, [dictation, transcribing]);

  const cancel = useCallback(async () => {
    try {
      await voiceCancel();
    } catch {
      /* the clip is dropped either way */
    }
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
        requestAnimationFrame(afterInsert);
      }
    } catch (e) {
      showToast({ kind: "info", text: t("toast.transcribeFailed", { msg: errorMessage(e) }) });
    } finally {
      setDictation(false);
      setTranscribing(false);
    }
  }, [getInput, setInput, afterInsert]);

  return { dictation, transcribing, start, cancel, stop };
}
