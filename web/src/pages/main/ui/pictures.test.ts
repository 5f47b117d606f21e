import { describe, expect, it } from 'vitest';
import { pictureCache } from './pictures';

const JPEG = 'data:image/jpeg;base64,AAAA';

// A fake app that answers by id and notes what it was asked.
function app(answer: (id: string) => Promise<unknown>) {
  const asked: string[] = [];
  const call = (command: string, args: { id: string }) => {
    asked.push(`${command} ${args.id}`);
    return answer(args.id);
  };
  return { asked, call };
}

describe('pictureCache', () => {
  it.each([
    ['a JPEG data URL', JPEG, JPEG],
    ['null (no picture yet)', null, null],
    ['another kind of picture', 'data:image/png;base64,AAAA', null],
    ['something else', { url: JPEG }, null],
  ])('reads %s once', async (_, answer, shown) => {
    const fake = app(async () => answer);
    const pictures = pictureCache('library_picture', fake.call);
    expect(await pictures.read('heart')).toBe(shown);
    expect(await pictures.read('heart')).toBe(shown);
    expect(fake.asked).toEqual(['library_picture heart']);
  });

  it('gives none when the call fails', async () => {
    const fake = app(() => Promise.reject(new Error('gone')));
    expect(await pictureCache('library_picture', fake.call).read('heart')).toBeNull();
  });

  it('asks again after forget, and forgetMissing asks again only for ids without a picture', async () => {
    const fake = app(async (id) => (id === 'heart' ? JPEG : null));
    const pictures = pictureCache('library_picture', fake.call);
    await pictures.read('heart');
    await pictures.read('brain');
    pictures.forgetMissing();
    await pictures.read('heart');
    await pictures.read('brain');
    pictures.forget('heart');
    await pictures.read('heart');
    expect(fake.asked).toEqual(['library_picture heart', 'library_picture brain', 'library_picture brain', 'library_picture heart']);
  });
});
