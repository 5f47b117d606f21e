import { describe, expect, it } from 'vitest';
import {
  accountInput,
  canOpenClaim,
  claimPayload,
  claimProblem,
  cleanCode,
  codeReady,
  dataUrlBase64,
  emptyClaimForm,
  failureText,
  ifscInput,
  inviteText,
  money,
  photoAccepted,
  readReferrals,
  whatsAppLink,
  type ClaimForm,
} from './invite';

describe('readReferrals', () => {
  it('reads the record the server sends', () => {
    const r = readReferrals({
      program: { enabled: true, reward_minor: 2500, currency: 'INR', page_url: 'https://tidewick.app/students/' },
      invited: null,
      member: { code: 'TWK7Q2', link: 'https://tidewick.app/r/TWK7Q2', status: 'active', college_name: null, id_card_needed: true },
      balance: { claimable_minor: 10000, locked_count: 2, next_unlock_in: 2 },
      can_claim: true,
      friends: { pending: 1, qualified: 6, list: [{ name: 'Asha', status: 'pending', accepted_at: 5, qualified_at: null }] },
      open_claim: { id: 'c1', number: 3, status: 'submitted', amount_minor: 10000 },
      claims: [{ id: 'c0', status: 'paid' }, { status: 'paid' }],
    });
    expect(r?.member).toEqual({
      code: 'TWK7Q2',
      link: 'https://tidewick.app/r/TWK7Q2',
      status: 'active',
      collegeName: '',
      idCardNeeded: true,
    });
    expect(r?.friends.list).toEqual([{ name: 'Asha', status: 'pending', acceptedAt: 5, qualifiedAt: null, reason: '' }]);
    expect(r?.openClaim?.status).toBe('submitted');
    // A claim without an id cannot be cancelled or told apart, so it is left out.
    expect(r?.claims.map((c) => c.id)).toEqual(['c0']);
    expect(r && canOpenClaim(r)).toBe(true);
  });

  it.each([
    ['not an object', null, null],
    ['a list', [], null],
  ])('%s reads as no record', (_name, value, expected) => {
    expect(readReferrals(value)).toBe(expected);
  });

  it.each([
    ['mistyped amounts read as 0', { balance: { claimable_minor: '100' }, can_claim: true }, false],
    ['nothing claimable', { balance: { claimable_minor: 0 }, can_claim: true }, false],
    ['the server says no', { balance: { claimable_minor: 500 }, can_claim: false }, false],
    ['money and a yes', { balance: { claimable_minor: 500 }, can_claim: true }, true],
  ])('claim opens: %s', (_name, value, open) => {
    const r = readReferrals(value)!;
    expect(canOpenClaim(r)).toBe(open);
    expect(r.member).toBeNull();
  });
});

describe('codes, texts and links', () => {
  it.each([
    ['twk-7q 2', 'TWK7Q2', true],
    ['TWK7Q', 'TWK7Q', false],
    ['TWK7Q23', 'TWK7Q23', false],
    ['ab·cd—ef', 'ABCDEF', true],
  ])('%s → %s (ready %s)', (typed, cleaned, ready) => {
    expect(cleanCode(typed)).toBe(cleaned);
    expect(codeReady(typed)).toBe(ready);
  });

  it('the invite text ends with the link, and WhatsApp gets it whole', () => {
    const message = inviteText('https://tidewick.app/r/TWK7Q2');
    expect(message).toBe(
      'I use tidewick to understand anything on my screen: mark it and it explains with pictures. Try it with my invite: https://tidewick.app/r/TWK7Q2',
    );
    const url = new URL(whatsAppLink(message));
    expect(url.host).toBe('wa.me');
    expect(url.searchParams.get('text')).toBe(message);
  });

  it.each([
    [10000, 'INR', '₹100'],
    [2550, 'INR', '₹25.50'],
    [0, 'INR', '₹0'],
    [1999, 'USD', 'USD 19.99'],
  ])('money(%s, %s) = %s', (minor, currency, shown) => {
    expect(money(minor, currency)).toBe(shown);
  });

  it.each([
    ['join', 'sign_in', 'Sign in again to get your code.'],
    ['code', 'sign_in', 'Sign in again to use the code.'],
    ['prompt', 'sign_in', 'Sign in again, then try the code.'],
    ['claim', 'sign_in', 'Sign in again, then send the claim.'],
    ['claim', 'That claim is not known.', 'That claim is not known.'],
  ] as const)('%s failure %s', (place, failure, shown) => {
    expect(failureText(place, failure)).toBe(shown);
  });
});

describe('the claim sheet', () => {
  const upi: ClaimForm = {
    ...emptyClaimForm('  IIT Delhi '),
    photo: { data: 'AAAA', name: 'card (1).png' },
    upi: ' asha.k@okaxis ',
    payee: ' Asha K ',
    confirm: true,
  };
  const bank: ClaimForm = {
    ...upi,
    method: 'bank',
    account: '123456789',
    accountAgain: '123456789',
    ifsc: 'sbin0001234',
  };

  it.each([
    ['a good UPI claim', upi, true, null],
    ['a good bank claim', bank, true, null],
    ['no photo needed', { ...upi, photo: null }, false, null],
    ['a short college', { ...upi, college: ' ab ' }, true, 'Enter the name of your college.'],
    ['the college comes first', { ...upi, college: '', confirm: false }, true, 'Enter the name of your college.'],
    ['no photo', { ...upi, photo: null }, true, 'Add a photo of your college ID card.'],
    ['a UPI ID without @', { ...upi, upi: 'asha' }, true, 'Enter a UPI ID like name@okaxis.'],
    ['a UPI handle starting with a digit', { ...upi, upi: 'asha@1bank' }, true, 'Enter a UPI ID like name@okaxis.'],
    ['a one-letter UPI name', { ...upi, upi: 'a@okaxis' }, true, 'Enter a UPI ID like name@okaxis.'],
    ['8 digits', { ...bank, account: '12345678', accountAgain: '12345678' }, true, 'A bank account number has 9 to 18 digits.'],
    ['different numbers', { ...bank, accountAgain: '123456780' }, true, 'The two account numbers are not the same.'],
    ['an IFSC without its 0', { ...bank, ifsc: 'SBIN1001234' }, true, 'Enter the 11 character IFSC, like SBIN0001234.'],
    ['a one-letter payee', { ...upi, payee: ' A ' }, true, 'Enter the name on the account.'],
    ['not ticked', { ...upi, confirm: false }, true, 'Tick the box to confirm.'],
  ])('%s', (_name, form, idCardNeeded, problem) => {
    expect(claimProblem(form, idCardNeeded)).toBe(problem);
  });

  it.each([
    [
      'UPI',
      upi,
      { payoutMethod: 'upi', upiId: 'asha.k@okaxis', accountNo: '', accountNoConfirm: '', ifsc: '' },
    ],
    [
      'bank',
      bank,
      { payoutMethod: 'bank', upiId: '', accountNo: '123456789', accountNoConfirm: '123456789', ifsc: 'SBIN0001234' },
    ],
  ])('sends a %s claim trimmed', (_name, form, fields) => {
    expect(claimPayload(form)).toEqual({
      collegeName: 'IIT Delhi',
      payeeName: 'Asha K',
      confirm: true,
      photo: 'AAAA',
      photoName: 'card (1).png',
      ...fields,
    });
  });

  it('sends null photo fields without a file', () => {
    expect(claimPayload({ ...upi, photo: null })).toMatchObject({ photo: null, photoName: null });
  });

  it.each([
    ['letters and spaces', '12 34-56ab', '123456'],
    ['more than 18 digits', '1234567890123456789012', '123456789012345678'],
  ])('account field: %s', (_name, typed, kept) => {
    expect(accountInput(typed)).toBe(kept);
  });

  it('IFSC field: upper-cased letters and digits, at most 11', () => {
    expect(ifscInput('sbin-0001234x9')).toBe('SBIN0001234');
  });

  it.each([
    [{ type: 'image/png', name: 'card.png' }, true],
    [{ type: '', name: 'CARD.HEIC' }, true],
    [{ type: 'application/pdf', name: 'card' }, true],
    [{ type: 'image/gif', name: 'card.gif' }, false],
    [{ type: 'text/html', name: 'card.html' }, false],
  ])('photo type %o accepted: %s', (file, accepted) => {
    expect(photoAccepted(file)).toBe(accepted);
  });

  it('keeps the base64 part of a data URL', () => {
    expect(dataUrlBase64('data:image/png;base64,iVBORw0K')).toBe('iVBORw0K');
  });
});
