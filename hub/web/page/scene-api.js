// The hub's scenes and safes on its HTTP interface, with the operator token this tab was given (none on loopback).
const TOKEN_KEY = 'ostrel-hub-token';

export async function sceneRequest(method, path, body) {
  const headers = {};
  const token = sessionStorage.getItem(TOKEN_KEY);
  if (token !== null) headers.Authorization = `Bearer ${token}`;
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  const response = await fetch(path, {
    method, headers, body: body === undefined ? undefined : (typeof body === 'string' ? body : JSON.stringify(body)),
  });
  const text = await response.text();
  let json = {};
  try { json = JSON.parse(text); } catch { json = {}; }
  if (!response.ok) throw new Error(json.error || `${response.status}`);
  return { json, text };
}

export const scenePath = (name) => `/api/scenes/${encodeURIComponent(name)}`;
