// The invite page's rules: reading the referral record, amounts, codes, the invite text and
// links, the sentences for "sign_in", and the claim sheet's fields and checks.

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);
const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const whole = (value: unknown): number =>
  typeof value === 'number' && Number.isFinite(value) && value >= 0 ? Math.floor(value) : 0;
const timeOrNull = (value: unknown): number | null =>
  typeof value === 'number' && Number.isFinite(value) ? value : null;

export interface Program {
  enabled: boolean;
  rewardMinor: number;
  blockMinor: number;
  blockSize: number;
  currency: string;
  qualifyWithinDays: number;
  onlyFor: string;
  pageUrl: string;
  termsUrl: string;
}

export interface Member {
  code: string;
  link: string;
  status: string;
  collegeName: string;
  idCardNeeded: boolean;
}

export interface Balance {
  claimableMinor: number;
  claimableCount: number;
  lockedCount: number;
  nextUnlockIn: number;
  inClaimMinor: number;
  paidMinor: number;
}

export interface Friend {
  name: string;
  status: string;
  acceptedAt: number | null;
  qualifiedAt: number | null;
  reason: string;
}

export interface ClaimEntry {
  id: string;
  number: number;
  status: string;
  amountMinor: number;
  currency: string;
  payoutMasked: string;
  submittedAt: number | null;
  paidAt: number | null;
  reviewNote: string;
}

export interface Referrals {
  program: Program;
  invited: { status: string } | null;
  member: Member | null;
  balance: Balance;
  canClaim: boolean;
  friends: { pending: number; qualified: number; notCounted: number; list: Friend[] };
  openClaim: ClaimEntry | null;
  claims: ClaimEntry[];
}

function readClaim(value: unknown): ClaimEntry | null {
  if (!isObject(value) || !text(value.id)) return null;
  return {
    id: text(value.id),
    number: whole(value.number),
    status: text(value.status),
    amountMinor: whole(value.amount_minor),
    currency: text(value.currency),
    payoutMasked: text(value.payout_masked),
    submittedAt: timeOrNull(value.submitted_at),
    paidAt: timeOrNull(value.paid_at),
    reviewNote: text(value.review_note),
  };
}

// The server's record as the page shows it; anything missing or mistyped reads as absent.
export function readReferrals(value: unknown): Referrals | null {
  if (!isObject(value)) return null;
  const p = isObject(value.program) ? value.program : {};
  const m = isObject(value.member) ? value.member : null;
  const b = isObject(value.balance) ? value.balance : {};
  const f = isObject(value.friends) ? value.friends : {};
  const list = Array.isArray(f.list) ? f.list.filter(isObject) : [];
  return {
    program: {
      enabled: p.enabled === true,
      rewardMinor: whole(p.reward_minor),
      blockMinor: whole(p.block_minor),
      blockSize: whole(p.block_size),
      currency: text(p.currency),
      qualifyWithinDays: whole(p.qualify_within_days),
      onlyFor: text(p.only_for),
      pageUrl: text(p.page_url),
      termsUrl: text(p.terms_url),
    },
    invited: isObject(value.invited) ? { status: text(value.invited.status) } : null,
    member:
      m && text(m.code)
        ? {
            code: text(m.code),
            link: text(m.link),
            status: text(m.status),
            collegeName: text(m.college_name),
            idCardNeeded: m.id_card_needed === true,
          }
        : null,
    balance: {
      claimableMinor: whole(b.claimable_minor),
      claimableCount: whole(b.claimable_count),
      lockedCount: whole(b.locked_count),
      nextUnlockIn: whole(b.next_unlock_in),
      inClaimMinor: whole(b.in_claim_minor),
      paidMinor: whole(b.paid_minor),
    },
    canClaim: value.can_claim === true,
    friends: {
      pending: whole(f.pending),
      qualified: whole(f.qualified),
      notCounted: whole(f.not_counted),
      list: list.map((friend) => ({
        name: text(friend.name),
        status: text(friend.status),
        acceptedAt: timeOrNull(friend.accepted_at),
        qualifiedAt: timeOrNull(friend.qualified_at),
        reason: text(friend.reason),
      })),
    },
    openClaim: readClaim(value.open_claim),
    claims: Array.isArray(value.claims)
      ? value.claims.map(readClaim).filter((c): c is ClaimEntry => c !== null)
      : [],
  };
}

// Whole minor units of the currency: "₹100", "₹12.50"; other currencies by their code.
export function money(minor: number, currency: string): string {
  const units = minor / 100;
  const amount = Number.isInteger(units) ? String(units) : units.toFixed(2);
  if (currency === 'INR' || currency === '') return `₹${amount}`;
  return `${currency} ${amount}`;
}

export const canOpenClaim = (r: Referrals): boolean => r.canClaim && r.balance.claimableMinor > 0;
export const claimShownKey = (claimableMinor: number) => `tw-claim-shown-${claimableMinor}`;

// Letters and digits only, upper-cased; a code is ready at exactly six of them.
export const cleanCode = (code: string): string => code.replace(/[^A-Za-z0-9]/g, '').toUpperCase();
export const codeReady = (code: string): boolean => cleanCode(code).length === 6;

export function inviteText(link: string): string {
  return (
    'I use tidewick to understand anything on my screen: mark it and it explains with pictures. ' +
    `Try it with my invite: ${link}`
  );
}

export const whatsAppLink = (message: string): string =>
  `https://wa.me/?text=${encodeURIComponent(message)}`;

// What the page says for the core's "sign_in" in each place; other failures stand as they came.
export type SignInPlace = 'join' | 'code' | 'prompt' | 'claim';
const SIGN_IN_AGAIN: Record<SignInPlace, string> = {
  join: 'Sign in again to get your code.',
  code: 'Sign in again to use the code.',
  prompt: 'Sign in again, then try the code.',
  claim: 'Sign in again, then send the claim.',
};
export function failureText(place: SignInPlace, failure: unknown): string {
  if (failure === 'sign_in') return SIGN_IN_AGAIN[place];
  return typeof failure === 'string' ? failure : String(failure);
}

// ---- the claim sheet ----

export const PHOTO_MOST_BYTES = 5_242_880;
export const PHOTO_TOO_LARGE = 'The photo can be at most 5 MB.';
export const PHOTO_UNREADABLE = 'The photo could not be read. Choose it again.';
export const PHOTO_TYPES = [
  'image/jpeg',
  'image/png',
  'image/webp',
  'image/heic',
  'image/heif',
  'application/pdf',
];
export const PHOTO_EXTENSIONS = ['.heic', '.heif', '.pdf'];
export const PHOTO_ACCEPT = [...PHOTO_TYPES, ...PHOTO_EXTENSIONS].join(',');

export function photoAccepted(file: { type: string; name: string }): boolean {
  const name = file.name.toLowerCase();
  return PHOTO_TYPES.includes(file.type) || PHOTO_EXTENSIONS.some((ext) => name.endsWith(ext));
}

// What a data URL carries after its comma.
export const dataUrlBase64 = (url: string): string => url.slice(url.indexOf(',') + 1);

export interface ClaimForm {
  college: string;
  photo: { data: string; name: string } | null;
  method: 'upi' | 'bank';
  upi: string;
  account: string;
  accountAgain: string;
  ifsc: string;
  payee: string;
  confirm: boolean;
}

export const emptyClaimForm = (college: string): ClaimForm => ({
  college,
  photo: null,
  method: 'upi',
  upi: '',
  account: '',
  accountAgain: '',
  ifsc: '',
  payee: '',
  confirm: false,
});

// What the fields let through while typing.
export const collegeInput = (value: string): string => value.slice(0, 150);
export const payeeInput = (value: string): string => value.slice(0, 100);
export const upiInput = (value: string): string => value.trim();
export const accountInput = (value: string): string => value.replace(/\D/g, '').slice(0, 18);
export const ifscInput = (value: string): string =>
  value.toUpperCase().replace(/[^A-Z0-9]/g, '').slice(0, 11);

const UPI_ID = /^[A-Za-z0-9._-]{2,256}@[A-Za-z][A-Za-z0-9]{1,64}$/;
const IFSC = /^[A-Z]{4}0[A-Z0-9]{6}$/;

// The first check that fails, in the sheet's order; null when the claim may be sent.
export function claimProblem(form: ClaimForm, idCardNeeded: boolean): string | null {
  if (form.college.trim().length < 3) return 'Enter the name of your college.';
  if (idCardNeeded && !form.photo) return 'Add a photo of your college ID card.';
  if (form.method === 'upi') {
    if (!UPI_ID.test(form.upi.trim())) return 'Enter a UPI ID like name@okaxis.';
  } else {
    if (!/^\d{9,18}$/.test(form.account)) return 'A bank account number has 9 to 18 digits.';
    if (form.account !== form.accountAgain) return 'The two account numbers are not the same.';
    if (!IFSC.test(form.ifsc.trim().toUpperCase())) return 'Enter the 11 character IFSC, like SBIN0001234.';
  }
  if (form.payee.trim().length < 2) return 'Enter the name on the account.';
  if (!form.confirm) return 'Tick the box to confirm.';
  return null;
}

// The `referrals_claim` argument.
export function claimPayload(form: ClaimForm) {
  const bank = form.method === 'bank';
  return {
    collegeName: form.college.trim(),
    payeeName: form.payee.trim(),
    payoutMethod: form.method,
    upiId: bank ? '' : form.upi.trim(),
    accountNo: bank ? form.account : '',
    accountNoConfirm: bank ? form.accountAgain : '',
    ifsc: bank ? form.ifsc.trim().toUpperCase() : '',
    confirm: form.confirm,
    photo: form.photo?.data ?? null,
    photoName: form.photo?.name ?? null,
  };
}
