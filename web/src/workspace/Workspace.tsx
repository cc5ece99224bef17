import { useCallback, useEffect, useReducer, useRef, useState } from "react";
import { getMyInvites } from "../lib/api/controlPlane";
import { useChat } from "../chat/useChat";
import type { TurnAttachment } from "../chat/types";
import { useDictation } from "../chat/useDictation";
import { focusedArtifacts } from "../artifacts/focusedArtifacts";
import { ArtifactPanel } from "../artifacts/ArtifactPanel";
import { quoteIntoComposer } from "../chat/QuoteToolbar";
import { ToastHost } from "../toast/ToastHost";
import { WidgetColumn } from "../inbox/WidgetColumn";
import { MailPanel } from "../mail/MailPanel";
import { CalendarPanel } from "../calendar/CalendarPanel";
import { TodosPanel } from "../todos/TodosPanel";
import { FilesPanel } from "../files/FilesPanel";
import { AttachButton, AttachmentChips, useAttachments, useDropZone, usePageFileRouting } from "../files";
import { SearchOverlay } from "../search/SearchOverlay";
import { PreviewOverlay } from "../preview/PreviewOverlay";
import { AccountsPanel } from "../account/AccountsPanel";
import { StatusBanner } from "../recording/StatusBanner";
import { MembersDialog } from "../account/MembersDialog";
import { InvitesPanel } from "../account/InvitesPanel";
import { SecurityPanel } from "../account/SecurityPanel";
import { ProductTour } from "../account/ProductTour";
import { useMeetingLoops } from "../meeting/useMeetingLoops";
import { RecordingProvider } from "../recording/RecordingControl";
import { HeaderBar } from "./HeaderBar";
import { Composer, growTextArea, type ChatMode } from "./Composer";
import { Lightbox } from "./Lightbox";
import { ChatView } from "./ChatView";
import { ErrorBoundary } from "../lib/ErrorBoundary";
import { QueueList } from "./QueueList";
import { VoiceBar } from "./VoiceBar";
import { activeWidgetPanel, initialPanels, panelsReducer, type FullPanel } from "./panels";
import { dragWidth, embedArtifactState, noArtifact, readPanelWidth, storePanelWidth } from "./artifactState";
import { useMediaQuery } from "../lib/useMediaQuery";
import { useWorkspaceEvents } from "./useWorkspaceEvents";

export interface WorkspaceProps {
  email: string;
  onSignOut: () => void;
}

const TOUR_KEY = "marlix.tour.v3";

/** The main page of a signed-in user: header, widget column, chat and the artifact side panel. */
export function Workspace({ email, onSignOut }: WorkspaceProps) {
  const [panels, dispatch] = useReducer(panelsReducer, initialPanels);
  const [securityOpen, setSecurityOpen] = useState(false);
  const [membersOpen, setMembersOpen] = useState(false);
  const [searchOpen, setSearchOpen] = useState(false);
  const [chatShown, setChatShown] = useState(false);
  const [input, setInput] = useState("");
  const [mode, setMode] = useState<ChatMode>("schnell");
  const [artifact, setArtifact] = useState(noArtifact);
  const [panelWidth, setPanelWidth] = useState(readPanelWidth);
  const [dragging, setDragging] = useState(false);
  const narrow = useMediaQuery("(max-width: 1080px)");
  const [railShown, setRailShown] = useState(false);
  const [invites, setInvites] = useState({ left: 0, unlimited: false });
  const [tour, setTour] = useState({ visible: false, loop: false });
  const inputRef = useRef<HTMLTextAreaElement>(null);
  const bodyRef = useRef<HTMLDivElement>(null);
  const inviteRef = useRef<HTMLButtonElement>(null);
  const homeRef = useRef<HTMLButtonElement>(null);
  const appsRef = useRef<HTMLButtonElement>(null);
  const recordRef = useRef<HTMLElement>(null);
  const accountRef = useRef<HTMLElement>(null);
  const widgetRef = useRef<HTMLDivElement>(null);

  const [followSignal, setFollowSignal] = useState(0);
  const attach = useAttachments();
  const dragActive = usePageFileRouting(attach.addFiles);
  const dropZone = useDropZone();
  const chat = useChat(email, { mode, artifact: { id: artifact.id, kind: artifact.kind } });
  useMeetingLoops(email);

  const inputText = useRef(input);
  inputText.current = input;
  const focusComposer = useCallback(() => {
    const el = inputRef.current;
    if (!el) return;
    el.focus();
    el.setSelectionRange(el.value.length, el.value.length);
    growTextArea(el);
  }, []);
  const voice = useDictation(() => inputText.current, setInput, focusComposer);

  // The side panel's lineage is the page-wide set of focused artifacts.
  const lineageKey = artifact.id === null ? "" : artifact.lineage.join(",");
  useEffect(() => {
    focusedArtifacts.set(lineageKey ? lineageKey.split(",").map(Number) : []);
  }, [lineageKey]);
  useEffect(() => () => focusedArtifacts.set([]), []);

  useEffect(() => {
    if (chat.turns.length > 0) setChatShown(true);
  }, [chat.turns.length]);

  // Entering narrow mode hides the rail; leaving it shows the column in the row again.
  useEffect(() => setRailShown(false), [narrow]);

  const invitesOpen = panels.panel === "invites";
  useEffect(() => {
    if (!email) {
      setInvites({ left: 0, unlimited: false });
      return;
    }
    let alive = true;
    getMyInvites()
      // A failed request keeps the badge as it was: it does not know that no invites are left.
      .then((r) => alive && r.ok && setInvites({ left: Number(r.unused) || 0, unlimited: !!r.unlimited }))
      .catch(() => {});
    return () => {
      alive = false;
    };
  }, [email, invitesOpen]);

  // The product tour: shown once after 1400 ms, or always (looping) with ?tour=1.
  useEffect(() => {
    if (narrow) return;
    let forced = false;
    try {
      forced = new URLSearchParams(location.search).get("tour") === "1";
    } catch {
      /* no address */
    }
    let due = forced;
    if (!forced) {
      try {
        due = localStorage.getItem(TOUR_KEY) !== "1";
      } catch {
        due = false;
      }
    }
    if (!due) return;
    const t = setTimeout(() => setTour({ visible: true, loop: forced }), 1400);
    return () => clearTimeout(t);
    // Decided again whenever the window becomes wide: a first start in a narrow window shows the
    // tour once it is widened (the finished tour stores its key, so it is not shown twice).
  }, [narrow]);

  const openPanel = useCallback(
    (panel: Exclude<FullPanel, "calendar" | "mail">) => {
      dispatch({ type: "open", panel });
      if (narrow) setRailShown(false);
    },
    [narrow],
  );

  // Every message goes through here: the composer's and the "answer" page event's (a clarify
  // answer). Only the composer's message takes the composer's text and its ready attachments along.
  const { send: chatSend } = chat;
  const send = useCallback(
    (text: string, attachments: TurnAttachment[] = []) => {
      if (!text.trim()) return;
      setChatShown(true);
      setFollowSignal((n) => n + 1);
      chatSend(text, attachments);
    },
    [chatSend],
  );
  const { takeForSend } = attach;
  const sendComposer = useCallback(
    (text: string) => {
      if (!text.trim()) return;
      setInput("");
      requestAnimationFrame(() => growTextArea(inputRef.current));
      send(text, takeForSend());
    },
    [send, takeForSend],
  );

  useWorkspaceEvents({
    dispatch,
    setSecurityOpen,
    setSearchOpen,
    setChatShown,
    onEmbed: (detail) => setArtifact((s) => embedArtifactState(s, detail, Date.now())),
    onAsk: (text) => {
      setInput(text);
      requestAnimationFrame(focusComposer);
    },
    onAnswer: (text) => send(text),
    onTour: () => {
      setTour({ visible: false, loop: false });
      setTimeout(() => setTour({ visible: true, loop: false }), 60);
    },
    narrow,
    setRailShown,
  });

  const startDrag = (e: React.PointerEvent) => {
    e.preventDefault();
    setDragging(true);
    const body = document.body;
    body.style.cursor = "col-resize";
    body.style.userSelect = "none";
    body.classList.add("col-resizing");
    let width = panelWidth;
    const move = (ev: PointerEvent) => {
      const row = bodyRef.current?.getBoundingClientRect();
      if (!row) return;
      width = dragWidth(ev.clientX, row.right, row.width);
      setPanelWidth(width);
    };
    const up = () => {
      body.style.cursor = "";
      body.style.userSelect = "";
      body.classList.remove("col-resizing");
      setDragging(false);
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      storePanelWidth(width);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const artifactOpen = artifact.id !== null;
  const anyPanel = panels.panel !== null;
  const closeOwn = (panel: FullPanel) => () => dispatch({ type: "closeOwn", panel });
  const inviteBadge = invites.unlimited ? "100" : invites.left > 0 ? String(invites.left) : null;

  const widgetColumn = (
    <ErrorBoundary scope="panel" name="widgets">
      <WidgetColumn
        headerSlot={<StatusBanner />}
        onDropFiles={dropZone.onDropFiles}
        dropBusyCount={dropZone.count}
        dropPhase={dropZone.phase}
        activePanel={activeWidgetPanel(panels.panel)}
        onOpenTodos={() => openPanel("todos")}
        onOpenFiles={() => openPanel("files")}
        onOpenMail={() => {
          dispatch({ type: "mail" });
          if (narrow) setRailShown(false);
        }}
        onOpenToday={() => {
          dispatch({ type: "calendar", view: "day" });
          if (narrow) setRailShown(false);
        }}
        onOpenEvent={(event) => {
          dispatch({ type: "calendar", view: "day", event });
          if (narrow) setRailShown(false);
        }}
      />
    </ErrorBoundary>
  );

  return (
    <RecordingProvider userId={email}>
      {/* As a flex item of the root column its height would follow its content: with large text
          the widget column pushed the chat and its composer below the window. The bound keeps the
          workspace as tall as the window; the columns scroll inside it. */}
      <div
        className="flex h-screen max-h-screen min-h-0 flex-1 flex-col overflow-hidden bg-surface"
        data-testid="workspace"
      >
        <ToastHost />
        <Lightbox />
        <HeaderBar
          email={email}
          invitesOpen={invitesOpen}
          appsOpen={panels.panel === "apps"}
          inviteBadge={inviteBadge}
          onInvite={() => openPanel("invites")}
          onHome={() => {
            dispatch({ type: "closeAll" });
            setArtifact((s) => ({ ...s, id: null }));
          }}
          onApps={() => openPanel("apps")}
          onSignOut={onSignOut}
          onOpenMembers={() => setMembersOpen(true)}
          onOpenSecurity={() => setSecurityOpen(true)}
          inviteRef={inviteRef}
          homeRef={homeRef}
          appsRef={appsRef}
          recordRef={recordRef}
          accountRef={accountRef}
        />
        {!narrow && (
          <ProductTour
            visible={tour.visible}
            loop={tour.loop}
            onDone={() => setTour({ visible: false, loop: false })}
            targets={[
              { ref: inviteRef, textKey: "chat.tour.invite" },
              { ref: homeRef, textKey: "chat.tour.home" },
              { ref: appsRef, textKey: "chat.tour.apps" },
              { ref: recordRef, textKey: "chat.tour.record" },
              { ref: accountRef, textKey: "chat.tour.profile" },
              { ref: widgetRef, textKey: "chat.tour.dropzone" },
            ]}
          />
        )}
        <SearchOverlay open={searchOpen} onClose={() => setSearchOpen(false)} />
        <MembersDialog open={membersOpen} onClose={() => setMembersOpen(false)} />
        <div ref={bodyRef} className="relative flex min-h-0 flex-1" data-testid="workspace-body">
          {!narrow && !artifactOpen && (
            <div ref={widgetRef} className="flex w-80 shrink-0 flex-col">
              {widgetColumn}
            </div>
          )}
          <ErrorBoundary scope="panel" name="mail" retryKey={panels.panel === "mail"}>
            <MailPanel open={panels.panel === "mail"} onClose={closeOwn("mail")} initialDraft={panels.mailDraft} />
          </ErrorBoundary>
          <div className="relative flex min-w-0 flex-1 flex-col" data-testid="chat-column">
            <ErrorBoundary scope="panel" name="accounts" retryKey={panels.panel === "apps"}>
              <AccountsPanel open={panels.panel === "apps"} onClose={closeOwn("apps")} />
            </ErrorBoundary>
            <ErrorBoundary scope="panel" name="todos" retryKey={panels.panel === "todos"}>
              <TodosPanel open={panels.panel === "todos"} onClose={closeOwn("todos")} />
            </ErrorBoundary>
            <ErrorBoundary scope="panel" name="preview">
              <PreviewOverlay />
            </ErrorBoundary>
            <ErrorBoundary scope="panel" name="invites" retryKey={invitesOpen}>
              <InvitesPanel open={invitesOpen} onClose={closeOwn("invites")} />
            </ErrorBoundary>
            <ErrorBoundary scope="panel" name="security" retryKey={securityOpen}>
              <SecurityPanel open={securityOpen} onClose={() => setSecurityOpen(false)} />
            </ErrorBoundary>
            <ErrorBoundary scope="panel" name="calendar" retryKey={panels.panel === "calendar"}>
              <CalendarPanel
                open={panels.panel === "calendar"}
                initialView={panels.calendarView}
                initialEvent={panels.calendarEvent}
                draft={panels.calendarDraft}
                onClose={closeOwn("calendar")}
              />
            </ErrorBoundary>
            <ErrorBoundary scope="panel" name="files" retryKey={panels.panel === "files"}>
              <FilesPanel open={panels.panel === "files"} onClose={closeOwn("files")} />
            </ErrorBoundary>
            <ChatView
              chat={chat}
              chatShown={chatShown}
              panelOpen={anyPanel}
              followSignal={followSignal}
              onQuote={(selection) => {
                setInput((current) => quoteIntoComposer(selection, current));
                requestAnimationFrame(focusComposer);
              }}
              footer={
                <>
                  <QueueList queue={chat.queue} streaming={chat.streaming} onSend={chat.sendQueued} />
                  <Composer
                    input={input}
                    onInput={setInput}
                    onSend={sendComposer}
                    onOpenChat={() => {
                      setChatShown(true);
                      setFollowSignal((n) => n + 1);
                    }}
                    chatShown={chatShown}
                    streaming={chat.streaming}
                    onStop={chat.stop}
                    mode={mode}
                    onToggleMode={() => setMode((m) => (m === "schnell" ? "gruendlich" : "schnell"))}
                    inputRef={inputRef}
                    dragActive={dragActive}
                    uploading={attach.uploading}
                    attachmentChips={<AttachmentChips attachments={attach.attachments} onRemove={attach.remove} />}
                    attachButton={<AttachButton onFiles={attach.addFiles} highlighted={dragActive} />}
                    voiceBusy={voice.dictation || voice.transcribing}
                    onDictate={() => void voice.start()}
                    voiceBar={
                      voice.dictation || voice.transcribing ? (
                        <VoiceBar
                          transcribing={voice.transcribing}
                          onCancel={() => void voice.cancel()}
                          onStop={() => void voice.stop()}
                        />
                      ) : undefined
                    }
                  />
                </>
              }
            />
          </div>
          {artifactOpen ? (
            <>
              <div
                role="separator"
                aria-orientation="vertical"
                title="Ziehen zum Anpassen"
                onPointerDown={startDrag}
                className="w-1 shrink-0 cursor-col-resize bg-border hover:bg-blue-400"
                data-testid="artifact-separator"
              />
              {/* While dragging, a cover keeps the pointer away from the side panel's frame. */}
              {dragging && <div className="fixed inset-0 z-[80] cursor-col-resize" />}
              <div style={{ width: panelWidth }} className="min-h-0 shrink-0">
                <ErrorBoundary scope="panel" name="artifact" retryKey={artifact.id}>
                  <ArtifactPanel
                    docId={artifact.id!}
                    kind={artifact.kind}
                    refreshKey={artifact.refreshKey}
                    busy={chat.artifactBusy}
                    onClose={() => setArtifact((s) => ({ ...s, id: null }))}
                  />
                </ErrorBoundary>
              </div>
            </>
          ) : (
            narrow &&
            railShown && (
              <div className="absolute inset-0 z-40 flex" data-testid="rail-overlay">
                <div ref={widgetRef} className="relative z-10 flex w-80 max-w-[86vw] flex-col bg-surface shadow-xl">
                  {widgetColumn}
                </div>
                <div
                  className="flex-1 bg-black/30 backdrop-blur-sm"
                  onClick={() => setRailShown(false)}
                  data-testid="rail-backdrop"
                />
              </div>
            )
          )}
        </div>
      </div>
    </RecordingProvider>
  );
}
