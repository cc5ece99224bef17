// Words that ask the assistant to change the artifact in the side panel.
const STEMS = [
  "änder", "anpass", "passe", "mach", "bearbeit", "update", "aktualisier", "ergänz", "hinzu", "füg", "entfern",
  "lösch", "streich", "kürz", "ersetz", "tausch", "verschieb", "umbau", "korrigier", "schreib", "setz", "dunkler",
  "heller", "größer", "kleiner", "breiter", "schmaler", "farbe", "hintergrund", "header", "footer", "titel",
  "untertitel", "subtitle", "button", "schrift", "abstand", "zentrier", "change", "edit", "add", "remove", "darker",
  "lighter", "bigger", "smaller",
];

export const editIntentPattern = new RegExp(`(?:${STEMS.join("|")})`, "i");
